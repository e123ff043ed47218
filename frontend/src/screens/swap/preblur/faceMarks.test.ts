import { describe, expect, it } from "vitest";
import { faceMarks, markDotRadius, markLineWidth, markSmallDotRadius } from "./faceMarks";

// Landmark i sits at (i / 1000, i / 500) of the frame, so a mark's pixel position names its landmark.
const mesh = (count: number) => Array.from({ length: count }, (_, i) => ({ x: i / 1000, y: i / 500 }));
const pixel = (i: number, w: number, h: number) => ({ x: (i / 1000) * w, y: (i / 500) * h });
const mid = (a: number, b: number, w: number, h: number) => ({ x: ((a + b) / 2000) * w, y: ((a + b) / 1000) * h });

describe("face marks", () => {
  const w = 1000;
  const h = 500;
  const marks = faceMarks(mesh(478), w, h)!;
  const rightEye = mid(33, 133, w, h);
  const leftEye = mid(362, 263, w, h);

  it("draws the line 234, right eye, nose tip, left eye, 454 in its four colours", () => {
    expect(marks.lines).toEqual([
      { from: pixel(234, w, h), to: rightEye, colour: "#a21caf" },
      { from: rightEye, to: pixel(1, w, h), colour: "#4f46e5" },
      { from: pixel(1, w, h), to: leftEye, colour: "#7e22ce" },
      { from: leftEye, to: pixel(454, w, h), colour: "#be185d" },
    ]);
  });

  it("puts the five line dots first, then the white brow and mouth dots", () => {
    expect(marks.dots.slice(0, 5)).toEqual([
      { at: pixel(234, w, h), colour: "#ec4899", radius: 5.5 },
      { at: rightEye, colour: "#7c3aed", radius: 5.5 },
      { at: pixel(1, w, h), colour: "#ef4444", radius: 5.5 },
      { at: leftEye, colour: "#a855f7", radius: 5.5 },
      { at: pixel(454, w, h), colour: "#ec4899", radius: 5.5 },
    ]);
    const small = [70, 63, 105, 66, 107, 336, 296, 334, 293, 300, 61, 40, 37, 0, 267, 270, 291, 321, 314, 17, 84, 91, 13, 14];
    expect(marks.dots.slice(5)).toEqual(small.map((i) => ({ at: pixel(i, w, h), colour: "#ffffff", radius: 4.2 })));
  });

  it("needs at least 455 landmarks", () => {
    expect(faceMarks(mesh(454), w, h)).toBeNull();
    expect(faceMarks(mesh(455), w, h)).not.toBeNull();
  });

  it.each([
    // frame width, line width, dot radius, small dot radius
    [1000, 6, 5.5, 4.2],
    [200, 2, 2.2, 1.6],
    [1920, 11.52, 10.56, 8.064],
  ])("at width %i: line %f, dots %f and %f", (width, line, dot, small) => {
    expect(markLineWidth(width)).toBeCloseTo(line, 9);
    expect(markDotRadius(width)).toBeCloseTo(dot, 9);
    expect(markSmallDotRadius(width)).toBeCloseTo(small, 9);
  });
});
