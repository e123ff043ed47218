import { describe, expect, it } from "vitest";
import { formatBytes, formatDiskGb, formatGb, percentOf } from "./format";

describe("formatGb", () => {
  it.each([
    [1536, "1.5 GB"],
    [24576, "24.0 GB"],
    [0, "0.0 GB"],
    [-5, "0.0 GB"],
    [Number.NaN, "0.0 GB"],
    [Number.POSITIVE_INFINITY, "0.0 GB"],
    [null, "0.0 GB"],
    [undefined, "0.0 GB"],
  ])("%s MB -> %s", (mb, text) => expect(formatGb(mb)).toBe(text));
});

describe("formatBytes", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1024 * 1024 - 1, "1024.0 KB"],
    [5 * 1024 * 1024, "5.0 MB"],
    [2 * 1024 ** 3, "2.00 GB"],
    [1.5 * 1024 ** 4, "1536.00 GB"],
  ])("%s -> %s", (bytes, text) => expect(formatBytes(bytes)).toBe(text));
});

describe("formatDiskGb", () => {
  it.each([
    [70, "70 GB"],
    [251, "251 GB"],
    [0, "0 GB"],
    [-3, "0 GB"],
    [Number.NaN, "0 GB"],
    [null, "0 GB"],
  ])("%s -> %s", (gb, text) => expect(formatDiskGb(gb)).toBe(text));
});

describe("percentOf", () => {
  it.each([
    [50, 200, 25],
    [1, 3, 33],
    [2, 3, 67],
    [300, 200, 100],
    [-1, 200, 0],
    [5, 0, 0],
    [5, -1, 0],
    [Number.NaN, 10, 0],
    [5, Number.POSITIVE_INFINITY, 0],
  ])("%s of %s -> %s", (part, total, percent) => expect(percentOf(part, total)).toBe(percent));
});
