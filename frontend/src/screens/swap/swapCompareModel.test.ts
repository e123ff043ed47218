import { describe, expect, it } from "vitest";
import { clockText, dividerFromPointer, modeInEffect, mutedPair, seekBar, splitLabels, swapLayout, syncJump } from "./swapCompareModel";

describe("layout", () => {
  it.each([
    ["one pane fits the area", "swapped", 1280, 720, 800, 600, { paneWidth: 800, paneHeight: 450, stageWidth: 800 }],
    ["a job without size is 9:16", "split", 0, 0, 900, 640, { paneWidth: 360, paneHeight: 640, stageWidth: 360 }],
    ["one pane before measuring", "original", 1280, 720, 0, 0, { paneWidth: 320, paneHeight: 480, stageWidth: 320 }],
    [
      "side by side halves the width less the gap",
      "side-by-side",
      1280,
      720,
      812,
      900,
      { paneWidth: 400, paneHeight: 225, stageWidth: 812 },
    ],
    ["side by side before measuring", "side-by-side", 1280, 720, 0, 0, { paneWidth: 240, paneHeight: 400, stageWidth: 492 }],
    ["panes never shrink below 120", "side-by-side", 1280, 720, 100, 50, { paneWidth: 120, paneHeight: 120, stageWidth: 252 }],
  ] as const)("%s", (_, mode, W, H, w, h, layout) => {
    expect(swapLayout(mode, W, H, w, h)).toEqual(layout);
  });

  it("shows the result alone without an original", () => {
    expect(modeInEffect("split", false)).toBe("swapped");
    expect(modeInEffect("split", true)).toBe("split");
  });
});

describe("sync", () => {
  it.each([
    ["in step within the tolerance", 3.0, 3.1, 10, false, null],
    ["off by more than the tolerance", 3.0, 3.2, 10, false, 3.0],
    ["forced even when in step", 3.0, 3.0, 10, true, 3.0],
    ["a shorter original holds short of its end", 8.0, 4.96, 5, false, null],
    ["a shorter original jumps to its end guard", 8.0, 2.0, 5, false, 4.96],
    ["an original without a duration follows the time", 8.0, 2.0, Number.NaN, false, 8.0],
    ["never below zero", 0.01, 0.5, 0.02, false, 0],
  ])("%s", (_, t, originalTime, duration, force, jump) => {
    const got = syncJump(t, originalTime, duration, force);
    if (jump === null) expect(got).toBeNull();
    else expect(got).toBeCloseTo(jump, 6);
  });

  it("lets only one video be heard", () => {
    expect(mutedPair("side-by-side", false)).toEqual({ original: true, result: false });
    expect(mutedPair("original", false)).toEqual({ original: false, result: true });
    expect(mutedPair("original", true)).toEqual({ original: true, result: true });
  });
});

describe("divider, seek bar and clock", () => {
  it.each([
    [10, { before: false, after: true }],
    [90, { before: true, after: false }],
    [50, { before: true, after: true }],
  ])("divider at %s shows %o", (pos, labels) => {
    expect(splitLabels(pos)).toEqual(labels);
  });

  it("follows the pointer within the pane", () => {
    expect(dividerFromPointer(150, 100, 200)).toBe(25);
    expect(dividerFromPointer(50, 100, 200)).toBe(0);
    expect(dividerFromPointer(400, 100, 200)).toBe(100);
  });

  it.each([
    [2, 8, { filled: 25, max: 8, value: 2 }],
    [1, 0, { filled: 0, max: 0.1, value: 0.1 }],
    [9, 8, { filled: 100, max: 8, value: 8 }],
  ])("time %s of %s fills %o", (time, duration, bar) => {
    expect(seekBar(time, duration)).toEqual(bar);
  });

  it.each([
    [0, "0:00"],
    [9.9, "0:09"],
    [75, "1:15"],
    [-1, "0:00"],
    [Number.POSITIVE_INFINITY, "0:00"],
  ])("%s reads %s", (s, text) => {
    expect(clockText(s)).toBe(text);
  });
});
