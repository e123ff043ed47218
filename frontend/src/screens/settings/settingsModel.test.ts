import { describe, expect, it } from "vitest";
import { sampleSettings } from "../../test/fakeBackend";
import type { ChatModelEntry } from "../../lib/types";
import { formatIdleSeconds, isFreeModel, priceLabel, rebaseWorkingCopy, shownModels } from "./settingsModel";

describe("idle unload text", () => {
  it.each([
    [0, "Off"],
    [-5, "Off"],
    [45, "45s"],
    [60, "1m"],
    [90, "1m 30s"],
    [180, "3m"],
    [630, "10m 30s"],
  ])("%s seconds read %s", (secs, text) => {
    expect(formatIdleSeconds(secs, "Off")).toBe(text);
  });
});

describe("price label", () => {
  it.each([
    [null, null],
    ["", null],
    ["abc", null],
    ["-1", null],
    ["0", "FREE"],
    ["0.0000001", "$0.10/M"],
    ["0.000000001", "<$0.01/M"],
    ["0.000003", "$3.00/M"],
  ])("%s gives %s", (price, label) => {
    expect(priceLabel(price)).toBe(label);
  });
});

const model = (id: string, name: string, pricingPrompt: string | null, created: number | null): ChatModelEntry => ({
  id,
  name,
  contextLength: null,
  pricingPrompt,
  created,
});

describe("model list", () => {
  const models = [
    model("google/gemini-3.8-flash", "Gemini 3.8 Flash", "0.0000003", 300),
    model("minimax/m4", "MiniMax M4", "0.000001", 500),
    model("google/gemma-4:free", "Gemma 4 (free)", "0.0000002", 100),
    model("odd/unpriced", "Unpriced", null, 900),
    model("zero/one", "Zero", "0", null),
  ];
  const ids = (list: ChatModelEntry[]) => list.map((m) => m.id);

  it("a ':free' id is free whatever its price, and so is a price of 0", () => {
    expect(models.filter(isFreeModel).map((m) => m.id)).toEqual(["google/gemma-4:free", "zero/one"]);
  });

  it.each([
    ["recommended", "", ["google/gemini-3.8-flash", "minimax/m4", "google/gemma-4:free", "odd/unpriced", "zero/one"]],
    ["newest", "", ["odd/unpriced", "minimax/m4", "google/gemini-3.8-flash", "google/gemma-4:free", "zero/one"]],
    ["cheapest", "", ["zero/one", "google/gemma-4:free", "google/gemini-3.8-flash", "minimax/m4", "odd/unpriced"]],
    ["free", "", ["google/gemma-4:free", "zero/one"]],
    ["name", "", ["google/gemini-3.8-flash", "google/gemma-4:free", "minimax/m4", "odd/unpriced", "zero/one"]],
    ["recommended", "  GOOGLE ", ["google/gemini-3.8-flash", "google/gemma-4:free"]],
    ["newest", "mini", ["minimax/m4", "google/gemini-3.8-flash"]],
  ] as const)("sorted %s with the search %j", (sort, search, expected) => {
    expect(ids(shownModels(models, sort, search, "en"))).toEqual(expected);
  });

  it("shows at most 80 models", () => {
    const many = Array.from({ length: 100 }, (_, i) => model(`m/${i}`, `M ${i}`, "0.000001", i));
    expect(shownModels(many, "recommended", "")).toHaveLength(80);
  });
});

describe("working copy over store changes", () => {
  it("keeps unsaved edits, takes the rest from the store, and lets the models folder follow the store", () => {
    const before = sampleSettings({ outputsDir: "/home/u/out", modelsDir: "/home/u/models" });
    const working = { ...before, outputsDir: "/mnt/data/out", modelsDir: "/stale" };
    const after = { ...before, modelsDir: "/mnt/data/models", idleUnloadSecs: 60 };
    expect(rebaseWorkingCopy(working, before, after)).toEqual({ ...after, outputsDir: "/mnt/data/out" });
  });

  it("an edit the store now agrees with is no longer unsaved", () => {
    const before = sampleSettings({ gpuLoadMode: "smooth" });
    const working = { ...before, gpuLoadMode: "max" };
    const after = { ...before, gpuLoadMode: "max" };
    expect(rebaseWorkingCopy(working, before, after)).toEqual(after);
  });
});
