import { describe, expect, it } from "vitest";
import type { RelocationPlan } from "../../lib/types";
import { samplePlan } from "../../test/fakeBackend";
import { blockerLines, copyTimeEstimate } from "./moveModel";

const GIB = 1024 ** 3;
const size = (bytes: number) => `${bytes}B`;

describe("blocker lines", () => {
  it.each<[string, Partial<RelocationPlan>, string[]]>([
    ["none", {}, []],
    // A path problem hides everything else.
    [
      "path issue with busy work and no space",
      { pathIssue: "same", busy: [{ kind: "renderJobs", count: 2 }], updating: true, enoughSpace: false },
      ["modelsMove.pathIssue.same"],
    ],
    [
      "busy work, an update and a move: each line, then the hint",
      {
        busy: [
          { kind: "renderJobs", count: 2 },
          { kind: "modelDownloads", count: 1 },
        ],
        updating: true,
        relocating: true,
        enoughSpace: false,
      },
      [
        "modelsMove.busy.renderJobs",
        "modelsMove.busy.modelDownloads",
        "modelsMove.updating",
        "modelsMove.relocatingNow",
        "modelsMove.waitHint",
      ],
    ],
    ["only an update", { updating: true }, ["modelsMove.updating", "modelsMove.waitHint"]],
    ["no space", { enoughSpace: false }, ["modelsMove.notEnoughSpace"]],
  ])("%s", (_name, over, keys) => {
    expect(blockerLines(samplePlan(over), size).map((l) => l.key)).toEqual(keys);
  });

  it("carries the counts and sizes the texts need", () => {
    expect(blockerLines(samplePlan({ busy: [{ kind: "upscales", count: 3 }] }), size)[0].values).toEqual({ count: 3 });
    expect(blockerLines(samplePlan({ enoughSpace: false, targetFreeBytes: 10, bytesToTransfer: 20 }), size)[0].values).toEqual({
      free: "10B",
      need: "20B",
    });
  });
});

describe("copy-time estimate at 150 MiB/s", () => {
  it.each<[number, string, Record<string, number> | undefined]>([
    [0, "modelsMove.lessThanMinute", undefined],
    [150 * 1024 ** 2 * 60, "modelsMove.lessThanMinute", undefined], // exactly one minute
    [150 * 1024 ** 2 * 60 + 1, "modelsMove.minutes", { count: 2 }],
    [300 * GIB, "modelsMove.minutes", { count: 35 }], // 2048 s
    [150 * 1024 ** 2 * 3540, "modelsMove.minutes", { count: 59 }],
    [150 * 1024 ** 2 * 3600, "modelsMove.hoursMinutes", { hours: 1, minutes: 0 }],
    [2000 * GIB, "modelsMove.hoursMinutes", { hours: 3, minutes: 48 }], // 13654 s
  ])("%s bytes", (bytes, key, values) => {
    expect(copyTimeEstimate(bytes)).toEqual(values ? { key, values } : { key });
  });
});
