// The face marks drawn over the blur: a coloured line across the eyes and
// nose with dots at its points, and white dots on the brows and the mouth,
// so the guide keeps head pose, expression and mouth movement readable.
// Landmark indices are those of the 478-point face mesh; "right" and "left"
// are the person's own.

export interface Point {
  x: number;
  y: number;
}

export interface MarkLine {
  from: Point;
  to: Point;
  colour: string;
}

export interface MarkDot {
  at: Point;
  colour: string;
  radius: number;
}

export interface FaceMarks {
  lineWidth: number;
  lines: MarkLine[];
  /** In drawing order: the five line dots, then the brow dots, then the mouth dots. */
  dots: MarkDot[];
}

/** Fewer landmarks than this and the face gets no marks (the highest index used is 454). */
export const MIN_FACE_LANDMARKS = 455;

const FACE_RIGHT = 234;
const FACE_LEFT = 454;
const NOSE_TIP = 1;
const RIGHT_EYE = [33, 133] as const;
const LEFT_EYE = [362, 263] as const;
const BROWS = [70, 63, 105, 66, 107, 336, 296, 334, 293, 300];
const MOUTH = [61, 40, 37, 0, 267, 270, 291, 321, 314, 17, 84, 91, 13, 14];
const WHITE = "#ffffff";

export const markLineWidth = (frameWidth: number) => Math.max(2, frameWidth * 0.006);
export const markDotRadius = (frameWidth: number) => Math.max(2.2, frameWidth * 0.0055);
export const markSmallDotRadius = (frameWidth: number) => Math.max(1.6, frameWidth * 0.0042);

/**
 * The marks of one face in frame pixels, from its normalised landmarks; null
 * when the face has too few landmarks to draw them.
 */
export function faceMarks(landmarks: readonly Point[], frameWidth: number, frameHeight: number): FaceMarks | null {
  if (landmarks.length < MIN_FACE_LANDMARKS) return null;
  const at = (i: number): Point => ({ x: landmarks[i].x * frameWidth, y: landmarks[i].y * frameHeight });
  const midpoint = ([a, b]: readonly [number, number]): Point => {
    const p = at(a);
    const q = at(b);
    return { x: (p.x + q.x) / 2, y: (p.y + q.y) / 2 };
  };
  const faceRight = at(FACE_RIGHT);
  const rightEye = midpoint(RIGHT_EYE);
  const nose = at(NOSE_TIP);
  const leftEye = midpoint(LEFT_EYE);
  const faceLeft = at(FACE_LEFT);
  const dot = markDotRadius(frameWidth);
  const small = markSmallDotRadius(frameWidth);
  return {
    lineWidth: markLineWidth(frameWidth),
    lines: [
      { from: faceRight, to: rightEye, colour: "#a21caf" },
      { from: rightEye, to: nose, colour: "#4f46e5" },
      { from: nose, to: leftEye, colour: "#7e22ce" },
      { from: leftEye, to: faceLeft, colour: "#be185d" },
    ],
    dots: [
      { at: faceRight, colour: "#ec4899", radius: dot },
      { at: rightEye, colour: "#7c3aed", radius: dot },
      { at: nose, colour: "#ef4444", radius: dot },
      { at: leftEye, colour: "#a855f7", radius: dot },
      { at: faceLeft, colour: "#ec4899", radius: dot },
      ...[...BROWS, ...MOUTH].map((i) => ({ at: at(i), colour: WHITE, radius: small })),
    ],
  };
}
