import { describe, expect, it } from "vitest";
import { blurringReport, coveredCategories, featherBlur, heavyBlur, smallImageSize, solidMaskBlur } from "./preblurRules";

describe("blurring progress", () => {
  it.each([
    // index from 0, frame count, report
    [0, 120, { stage: "blurring_1_120", pct: 16 }],
    [1, 120, null],
    [3, 120, null],
    [4, 120, { stage: "blurring_5_120", pct: 18 }],
    [8, 120, { stage: "blurring_9_120", pct: 20 }],
    [118, 120, null],
    [119, 120, { stage: "blurring_120_120", pct: 88 }],
    [0, 1, { stage: "blurring_1_1", pct: 88 }],
    [5, 6, { stage: "blurring_6_6", pct: 88 }],
  ])("frame %i of %i reports %j", (index, count, report) => {
    expect(blurringReport(index, count)).toEqual(report);
  });
});

describe("covered categories", () => {
  // 0 background, 1 hair, 2 body skin, 3 face skin, 4 clothes, 5 other
  it.each([
    ["face", [1, 3]],
    ["person", [1, 2, 3, 4]],
  ])("%s covers %j and never background or other", (choice, categories) => {
    const covered = coveredCategories(choice);
    expect([0, 1, 2, 3, 4, 5].filter((c) => covered.has(c))).toEqual(categories);
  });
});

describe("canvas sizes and blur radii", () => {
  it.each([
    // frame, small image, heavy blur, feather blur
    [{ width: 1280, height: 720 }, { width: 46, height: 26 }, 77, 12],
    [{ width: 480, height: 832 }, { width: 17, height: 30 }, 29, 4],
    [{ width: 160, height: 120 }, { width: 10, height: 10 }, 24, 3],
  ])("a %j frame", (frame, small, heavy, feather) => {
    expect(smallImageSize(frame)).toEqual(small);
    expect(heavyBlur(frame.width)).toBe(heavy);
    expect(featherBlur(frame.width)).toBe(feather);
  });

  it.each([
    [{ width: 256, height: 256 }, 4],
    [{ width: 256, height: 100 }, 2],
    [{ width: 1000, height: 500 }, 7],
  ])("the solid mask of a %j mask blurs by %i", (mask, radius) => {
    expect(solidMaskBlur(mask)).toBe(radius);
  });
});
