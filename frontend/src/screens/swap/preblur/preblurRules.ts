// The numbers of the subject pre-blur that need no canvas: which mask
// categories a choice covers, the canvas sizes, the blur radii and the
// progress reports of one run.

/** What the pre-blur hides: the head (hair and face) or the whole person. */
export type PreblurChoice = "face" | "person";

// Categories of the multiclass selfie mask.
const HAIR = 1;
const BODY_SKIN = 2;
const FACE_SKIN = 3;
const CLOTHES = 4;

/** Mask categories that a choice covers; background (0) and "other" (5) never are. */
export function coveredCategories(choice: string): ReadonlySet<number> {
  return choice === "face" ? new Set([HAIR, FACE_SKIN]) : new Set([HAIR, BODY_SKIN, FACE_SKIN, CLOTHES]);
}

export interface Size {
  width: number;
  height: number;
}

/** The frame reduced to 1/28 in each direction (at least 10 pixels), which the heavy blur scales back up. */
export function smallImageSize(frame: Size): Size {
  return { width: Math.max(10, Math.round(frame.width / 28)), height: Math.max(10, Math.round(frame.height / 28)) };
}

/** Blur that widens the covered area of the raw mask (mask pixels). */
export const solidMaskBlur = (mask: Size) => Math.max(2, Math.round(Math.min(mask.width, mask.height) * 0.014));
/** Blur that feathers the mask's edge at frame size. */
export const featherBlur = (frameWidth: number) => Math.max(3, Math.round(frameWidth * 0.009));
/** The heavy blur of the covered subject. */
export const heavyBlur = (frameWidth: number) => Math.max(24, Math.round(frameWidth * 0.06));

/** Alpha above which a blurred raw-mask pixel counts as covered. */
export const SOLID_MASK_ALPHA = 64;

/** Frames are re-encoded as JPEG at this quality. */
export const FRAME_JPEG_QUALITY = 0.92;

export interface ProgressReport {
  stage: string;
  pct: number;
}

export const LOADING_MODELS: ProgressReport = { stage: "loading_ai_models", pct: 5 };
export const EXTRACTING_FRAMES: ProgressReport = { stage: "extracting_frames", pct: 12 };
export const ENCODING_GUIDE: ProgressReport = { stage: "encoding_guide", pct: 92 };
export const DONE: ProgressReport = { stage: "done", pct: 100 };

/**
 * The report after frame `index` (from 0) of `count`: on every fourth frame
 * and on the last, null otherwise. The ninth of 120 is "blurring_9_120".
 */
export function blurringReport(index: number, count: number): ProgressReport | null {
  if (index % 4 !== 0 && index !== count - 1) return null;
  const done = index + 1;
  return { stage: `blurring_${done}_${count}`, pct: 15 + Math.round((done / count) * 73) };
}
