import { describe, expect, it } from "vitest";
import expected from "./swapTemplates.expected.json";
import { buildSwapPrompt } from "./swapPrompts";

describe("swap prompts", () => {
  it.each(Object.entries(expected))("%s reads word for word", (key, text) => {
    const [mode, preblur] = key.split("/");
    expect(buildSwapPrompt(mode, preblur === "on")).toBe(text);
  });

  it.each([true, false])("an unknown mode gives the full text (pre-blur %s)", (preblur) => {
    expect(buildSwapPrompt("anything", preblur)).toBe(buildSwapPrompt("full", preblur));
  });

  it("defaults to the plain texts", () => {
    expect(buildSwapPrompt("face")).toBe(buildSwapPrompt("face", false));
    expect(buildSwapPrompt("face")).toContain("<Audio 1>");
  });
});
