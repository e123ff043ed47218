// Paints one frame of the guide: the frame itself, the covered subject under
// a heavy feathered blur, and the face marks over it. The six canvases are
// made once per run and resized only when a frame's (or a mask's) size
// changes.
//
// The covered layer is smooth through and through (a heavy blur of the frame
// reduced to 1/28, cut out by a feathered low-resolution mask), so it is
// built on the mask's grid and scaled up to the frame once, as it is drawn
// over it: the feathered mask and the blurred layer are mask-sized, and the
// only frame-sized work is drawing the frame, that one layer and the marks.
import type { BlurDraw, CreateCanvas } from "./canvasBlur";
import { faceMarks, type Point } from "./faceMarks";
import { featherBlur, heavyBlur, SOLID_MASK_ALPHA, smallImageSize, solidMaskBlur, type Size } from "./preblurRules";
import type { CategoryMask } from "./preblurTasks";

export const CANVAS_UNAVAILABLE = "2D canvas context unavailable for subject pre-blur";

interface Layer {
  canvas: HTMLCanvasElement;
  ctx: CanvasRenderingContext2D;
}

export interface PreblurCanvases {
  output: Layer;
  blurred: Layer;
  small: Layer;
  rawMask: Layer;
  solidMask: Layer;
  feathered: Layer;
}

export function createPreblurCanvases(createCanvas: CreateCanvas): PreblurCanvases {
  const layer = (readBack: boolean): Layer => {
    const canvas = createCanvas();
    const ctx = canvas.getContext("2d", readBack ? { willReadFrequently: true } : undefined);
    if (!ctx) throw new Error(CANVAS_UNAVAILABLE);
    return { canvas, ctx };
  };
  return {
    output: layer(false),
    blurred: layer(false),
    small: layer(false),
    rawMask: layer(false),
    solidMask: layer(true),
    feathered: layer(false),
  };
}

function fit(layers: Layer[], size: Size): void {
  for (const { canvas } of layers) {
    if (canvas.width !== size.width) canvas.width = size.width;
    if (canvas.height !== size.height) canvas.height = size.height;
  }
}

/** Resizes the output canvas and the small one to a frame; unchanged sizes are left alone. */
export function fitFrameCanvases(c: PreblurCanvases, frame: Size): void {
  fit([c.output], frame);
  fit([c.small], smallImageSize(frame));
}

/** The grid the covered layer is built on: the mask's, never finer than the frame. */
function layerGrid(mask: Size, frame: Size): Size {
  return { width: Math.min(mask.width, frame.width), height: Math.min(mask.height, frame.height) };
}

/**
 * Turns the category mask into the raw mask: covered pixels opaque white,
 * all others transparent. Answers whether any pixel is covered.
 */
function drawRawMask(c: PreblurCanvases, mask: CategoryMask, covered: ReadonlySet<number>): boolean {
  const size = { width: mask.width, height: mask.height };
  fit([c.rawMask, c.solidMask], size);
  const categories = mask.getAsUint8Array();
  const raw = c.rawMask.ctx.createImageData(size.width, size.height);
  let any = false;
  for (let i = 0; i < categories.length; i++) {
    if (!covered.has(categories[i])) continue;
    raw.data.fill(255, i * 4, i * 4 + 4);
    any = true;
  }
  c.rawMask.ctx.putImageData(raw, 0, 0);
  return any;
}

// The raw mask blurred, then every pixel above the alpha threshold made
// opaque white and the rest transparent: the covered area grows a little.
function drawSolidMask(c: PreblurCanvases, blur: BlurDraw): void {
  const { canvas, ctx } = c.solidMask;
  const size = { width: canvas.width, height: canvas.height };
  ctx.clearRect(0, 0, size.width, size.height);
  blur(ctx, c.rawMask.canvas, size.width, size.height, solidMaskBlur(size), { mask: true });
  const pixels = ctx.getImageData(0, 0, size.width, size.height);
  const data = pixels.data;
  for (let i = 0; i < data.length; i += 4) {
    const value = data[i + 3] > SOLID_MASK_ALPHA ? 255 : 0;
    data[i] = data[i + 1] = data[i + 2] = data[i + 3] = value;
  }
  ctx.putImageData(pixels, 0, 0);
}

function drawCoveredBlur(c: PreblurCanvases, frame: CanvasImageSource, size: Size, blur: BlurDraw): void {
  drawSolidMask(c, blur);
  const mask = c.solidMask.canvas;
  const grid = layerGrid({ width: mask.width, height: mask.height }, size);
  fit([c.feathered, c.blurred], grid);
  // Radii are given in frame pixels; on the grid they shrink with it.
  const onGrid = (radius: number) => ({ x: (radius * grid.width) / size.width, y: (radius * grid.height) / size.height });

  c.feathered.ctx.clearRect(0, 0, grid.width, grid.height);
  blur(c.feathered.ctx, mask, grid.width, grid.height, onGrid(featherBlur(size.width)), { mask: true });

  const small = c.small;
  small.ctx.drawImage(frame, 0, 0, small.canvas.width, small.canvas.height);

  const layer = c.blurred.ctx;
  layer.globalCompositeOperation = "source-over";
  layer.clearRect(0, 0, grid.width, grid.height);
  blur(layer, small.canvas, grid.width, grid.height, onGrid(heavyBlur(size.width)), {
    grid: { width: small.canvas.width, height: small.canvas.height },
  });
  layer.globalCompositeOperation = "destination-in";
  layer.drawImage(c.feathered.canvas, 0, 0);
  layer.globalCompositeOperation = "source-over";

  c.output.ctx.drawImage(c.blurred.canvas, 0, 0, size.width, size.height);
}

function drawFaceMarks(ctx: CanvasRenderingContext2D, landmarks: readonly Point[], size: Size): void {
  const marks = faceMarks(landmarks, size.width, size.height);
  if (!marks) return;
  ctx.lineWidth = marks.lineWidth;
  ctx.lineCap = "round";
  for (const line of marks.lines) {
    ctx.beginPath();
    ctx.moveTo(line.from.x, line.from.y);
    ctx.lineTo(line.to.x, line.to.y);
    ctx.strokeStyle = line.colour;
    ctx.stroke();
  }
  for (const dot of marks.dots) {
    ctx.beginPath();
    ctx.arc(dot.at.x, dot.at.y, dot.radius, 0, Math.PI * 2);
    ctx.fillStyle = dot.colour;
    ctx.fill();
  }
}

export interface FrameAnalysis {
  /** The segmentation's category mask; released here once read. */
  mask: CategoryMask | undefined;
  /** The first face's landmarks, if a face was found. */
  face: readonly Point[] | undefined;
}

/** Paints one frame onto the output canvas (already fitted to `size`). */
export function paintPreblurFrame(
  c: PreblurCanvases,
  frame: CanvasImageSource,
  size: Size,
  analysis: FrameAnalysis,
  covered: ReadonlySet<number>,
  blur: BlurDraw,
): void {
  const out = c.output.ctx;
  out.globalCompositeOperation = "source-over";
  out.drawImage(frame, 0, 0, size.width, size.height);
  if (analysis.mask) {
    let any: boolean;
    try {
      any = drawRawMask(c, analysis.mask, covered);
    } finally {
      analysis.mask.close();
    }
    if (any) drawCoveredBlur(c, frame, size, blur);
  }
  if (analysis.face) drawFaceMarks(out, analysis.face, size);
}
