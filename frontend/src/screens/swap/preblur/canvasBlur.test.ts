import { describe, expect, it } from "vitest";
import { boxBlurMask, boxBlurRgba, gaussianBoxes } from "./canvasBlur";

const alphaAt = (pixels: Uint8ClampedArray, width: number, x: number, y: number) => pixels[(y * width + x) * 4 + 3];

describe("the box-blur fallback", () => {
  it.each([2, 3, 12, 24, 77])("three boxes for a deviation of %i add up to its variance", (sigma) => {
    const variance = gaussianBoxes(sigma).reduce((sum, w) => sum + (w * w - 1) / 12, 0);
    expect(Math.sqrt(variance)).toBeGreaterThan(sigma * 0.9);
    expect(Math.sqrt(variance)).toBeLessThan(sigma * 1.1);
  });

  it("spreads a dot evenly in every direction and keeps its weight", () => {
    const size = 41;
    const pixels = new Uint8ClampedArray(size * size * 4);
    pixels.fill(255, (20 * size + 20) * 4, (20 * size + 20) * 4 + 4);
    const before = 255;
    boxBlurRgba(pixels, size, size, 3);
    const ring = [
      alphaAt(pixels, size, 17, 20),
      alphaAt(pixels, size, 23, 20),
      alphaAt(pixels, size, 20, 17),
      alphaAt(pixels, size, 20, 23),
    ];
    expect(new Set(ring).size).toBe(1);
    expect(alphaAt(pixels, size, 20, 20)).toBeGreaterThan(ring[0]);
    let total = 0;
    for (let i = 3; i < pixels.length; i += 4) total += pixels[i];
    expect(total).toBeGreaterThan(before * 0.9);
    expect(total).toBeLessThan(before * 1.1);
  });

  it("blurs rows and columns by their own deviations", () => {
    const size = 41;
    const pixels = new Uint8ClampedArray(size * size * 4);
    pixels.fill(255, (20 * size + 20) * 4, (20 * size + 20) * 4 + 4);
    boxBlurRgba(pixels, size, size, 1, undefined, 4);
    // Further along the column than along the row.
    expect(alphaAt(pixels, size, 20, 26)).toBeGreaterThan(0);
    expect(alphaAt(pixels, size, 26, 20)).toBe(0);
  });

  it("blurs a white mask's coverage as the colour blur does, and keeps it white", () => {
    const width = 37;
    const height = 23;
    const mask = new Uint8ClampedArray(width * height * 4);
    for (let i = 0; i < width * height; i++) if ((i % width) * (i % 7) > 40) mask.fill(255, i * 4, i * 4 + 4);
    const colour = mask.slice();
    boxBlurRgba(colour, width, height, 2.5, undefined, 4);
    boxBlurMask(mask, width, height, 2.5, undefined, 4);
    for (let i = 0; i < mask.length; i += 4) {
      expect(Math.abs(mask[i + 3] - colour[i + 3])).toBeLessThanOrEqual(1);
      expect([mask[i], mask[i + 1], mask[i + 2]]).toEqual([255, 255, 255]);
    }
  });

  it("keeps an opaque picture opaque and its colour true up to its edges", () => {
    const width = 30;
    const height = 10;
    const pixels = new Uint8ClampedArray(width * height * 4);
    for (let i = 0; i < pixels.length; i += 4) pixels.set([200, 100, 50, 255], i);
    boxBlurRgba(pixels, width, height, 4);
    for (const x of [0, 15, 29]) {
      expect([...pixels.subarray((5 * width + x) * 4, (5 * width + x) * 4 + 4)]).toEqual([200, 100, 50, 255]);
    }
  });

  it("blurs a half-covered mask without thinning it at the frame's edge", () => {
    const width = 40;
    const height = 20;
    const pixels = new Uint8ClampedArray(width * height * 4);
    for (let i = 0; i < width * height; i++) if (i % width < 20) pixels.fill(255, i * 4, i * 4 + 4);
    boxBlurRgba(pixels, width, height, 3);
    expect(alphaAt(pixels, width, 0, 0)).toBe(255);
    expect(alphaAt(pixels, width, 10, 19)).toBe(255);
    expect(alphaAt(pixels, width, 19, 10)).toBeGreaterThan(100);
    expect(alphaAt(pixels, width, 20, 10)).toBeLessThan(155);
    expect(alphaAt(pixels, width, 39, 10)).toBe(0);
  });
});
