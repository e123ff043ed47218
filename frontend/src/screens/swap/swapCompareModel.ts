// The swap compare viewer's layout and synchronisation maths: the swapped
// result is the clock and the original follows it.

export type SwapCompareMode = "side-by-side" | "split" | "swapped" | "original";

export const PANE_GAP = 12;
export const MIN_PANE = 120;
export const SYNC_TOLERANCE = 0.14;
export const END_GUARD = 0.04;
export const DIVIDER_STEP = 5;
export const SEEK_STEP = 0.04;

/** Without an original there is only the result to show. */
export const modeInEffect = (mode: SwapCompareMode, hasOriginal: boolean): SwapCompareMode => (hasOriginal ? mode : "swapped");

export interface PaneLayout {
  paneWidth: number;
  paneHeight: number;
  stageWidth: number;
}

/** Pane sizes for the measured area (0 x 0 before it is measured); a job without a size is laid out as 9:16. */
export function swapLayout(mode: SwapCompareMode, jobWidth: number, jobHeight: number, areaWidth: number, areaHeight: number): PaneLayout {
  const W = jobWidth > 0 ? jobWidth : 9;
  const H = jobHeight > 0 ? jobHeight : 16;
  const measured = areaWidth > 0 && areaHeight > 0;
  if (mode === "side-by-side") {
    if (!measured) return { paneWidth: 240, paneHeight: 400, stageWidth: 2 * 240 + PANE_GAP };
    const half = Math.max(MIN_PANE, (areaWidth - PANE_GAP) / 2);
    const s = Math.min(half / W, areaHeight / H);
    const paneWidth = Math.max(MIN_PANE, Math.floor(W * s));
    return { paneWidth, paneHeight: Math.max(MIN_PANE, Math.floor(H * s)), stageWidth: 2 * paneWidth + PANE_GAP };
  }
  if (!measured) return { paneWidth: 320, paneHeight: 480, stageWidth: 320 };
  const s = Math.min(areaWidth / W, areaHeight / H);
  const paneWidth = Math.max(MIN_PANE, Math.floor(W * s));
  return { paneWidth, paneHeight: Math.max(MIN_PANE, Math.floor(H * s)), stageWidth: paneWidth };
}

/** The time the original should show for the result's time `t`: held short of its own end. */
export function originalTarget(t: number, originalDuration: number): number {
  if (!Number.isFinite(originalDuration) || originalDuration <= 0) return t;
  return Math.max(0, Math.min(t, originalDuration - END_GUARD));
}

/** Where the original must jump to, or null when it is close enough (or forced is off and it is in step). */
export function syncJump(t: number, originalTime: number, originalDuration: number, force: boolean): number | null {
  const target = originalTarget(t, originalDuration);
  return force || Math.abs(originalTime - target) > SYNC_TOLERANCE ? target : null;
}

/** Which video is heard: the original only in "original" mode. */
export function mutedPair(mode: SwapCompareMode, muted: boolean): { original: boolean; result: boolean } {
  return mode === "original" ? { original: muted, result: true } : { original: true, result: muted };
}

export const clampDivider = (value: number) => Math.min(100, Math.max(0, value));

export const dividerFromPointer = (x: number, paneLeft: number, paneWidth: number) =>
  paneWidth > 0 ? clampDivider(((x - paneLeft) / paneWidth) * 100) : 50;

export const splitLabels = (divider: number) => ({ before: divider > 14, after: divider < 86 });

export function seekBar(time: number, duration: number) {
  const max = Math.max(0.1, duration);
  return { filled: duration > 0 ? Math.min(100, (time / duration) * 100) : 0, max, value: Math.min(time, max) };
}

/** Whole minutes and two-digit seconds; anything not finite or negative is 0:00. */
export function clockText(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 0) return "0:00";
  const whole = Math.floor(seconds);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}
