// Geometry of the before/after viewer: the fitted frame, zoom about a point
// and pan limits, and the time labels.

export const MIN_ZOOM = 1;
export const MAX_ZOOM = 8;

export interface View {
  zoom: number;
  panX: number;
  panY: number;
}

export const FIT_VIEW: View = { zoom: 1, panX: 0, panY: 0 };

/** The largest box of the result's aspect inside the stage less 48 px each way. */
export function fitFrame(stageW: number, stageH: number, width: number, height: number): { w: number; h: number } {
  const aspect = width > 0 && height > 0 ? width / height : 16 / 9;
  const availW = Math.max(0, stageW - 48);
  const availH = Math.max(0, stageH - 48);
  if (availW / aspect <= availH) return { w: availW, h: availW / aspect };
  return { w: availH * aspect, h: availH };
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export function clampPan(view: View, frameW: number, frameH: number): View {
  if (view.zoom <= 1) return FIT_VIEW;
  const mx = (frameW * (view.zoom - 1)) / 2;
  const my = (frameH * (view.zoom - 1)) / 2;
  return { zoom: view.zoom, panX: clamp(view.panX, -mx, mx), panY: clamp(view.panY, -my, my) };
}

/** Zooms to z about a point given as its offset from the stage centre. */
export function zoomAbout(view: View, z: number, cx: number, cy: number, frameW: number, frameH: number): View {
  const zoom = clamp(z, MIN_ZOOM, MAX_ZOOM);
  if (zoom === 1) return FIT_VIEW;
  const k = zoom / view.zoom;
  return clampPan({ zoom, panX: cx - (cx - view.panX) * k, panY: cy - (cy - view.panY) * k }, frameW, frameH);
}

export function mediaTime(seconds: number): string {
  if (!Number.isFinite(seconds)) return "0:00";
  const s = Math.max(0, Math.floor(seconds));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}
