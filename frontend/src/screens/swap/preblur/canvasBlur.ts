// A Gaussian blur while drawing onto a 2D canvas, as three box passes over
// the pixels. Our own rather than the canvas's blur filter: this web view has
// none, and the filter takes the world beyond the frame's edge as
// transparent, which would let the covered subject show through along the
// edges; here the edge pixels carry on instead.
//
// A wide blur of a picture that is smooth anyway (a frame reduced to a few
// dozen pixels, a low-resolution mask) need not be computed at the size it
// is drawn at: it is computed on a small grid with the radius scaled alike
// and the result is scaled up as it is drawn, which costs a fraction of a
// full-size blur and looks the same.
import type { Size } from "./preblurRules";

export type CreateCanvas = () => HTMLCanvasElement;

/** A blur radius in pixels, the same along both axes or one for each. */
export type BlurRadius = number | { x: number; y: number };

export interface BlurOptions {
  /** The size the blur is computed at (the target size when absent); the result is scaled to the target. */
  grid?: Size;
  /** The source is a mask (white where it covers): only its coverage is blurred, a quarter of the work. */
  mask?: boolean;
}

/** Draws `source` scaled to `width` x `height` at the origin of `ctx`, blurred by `radius` pixels of that size. */
export type BlurDraw = (
  ctx: CanvasRenderingContext2D,
  source: CanvasImageSource,
  width: number,
  height: number,
  radius: BlurRadius,
  options?: BlurOptions,
) => void;

/** Box widths of three passes whose sum approximates a Gaussian of deviation `sigma`. */
export function gaussianBoxes(sigma: number): number[] {
  const ideal = Math.sqrt((12 * sigma * sigma) / 3 + 1);
  let lower = Math.floor(ideal);
  if (lower % 2 === 0) lower -= 1;
  const upper = lower + 2;
  const lowerCount = Math.round((12 * sigma * sigma - 3 * lower * lower - 12 * lower - 9) / (-4 * lower - 4));
  return [0, 1, 2].map((i) => (i < lowerCount ? lower : upper));
}

// One box pass along rows or columns of `channels` interleaved values
// (premultiplied RGBA, or coverage alone); beyond the edge the edge value
// repeats.
function boxPass(src: Float32Array, dst: Float32Array, width: number, height: number, half: number, horizontal: boolean, channels: number) {
  if (half === 0) {
    dst.set(src);
    return;
  }
  const lines = horizontal ? height : width;
  const length = horizontal ? width : height;
  const step = horizontal ? channels : channels * width;
  const lineStep = horizontal ? width * channels : channels;
  const last = length - 1;
  const scale = 1 / (2 * half + 1);
  for (let line = 0; line < lines; line++) {
    const start = line * lineStep;
    for (let c = 0; c < channels; c++) {
      const base = start + c;
      let sum = 0;
      for (let k = -half; k <= half; k++) sum += src[base + (k < 0 ? 0 : k > last ? last : k) * step];
      for (let i = 0; i < length; i++) {
        dst[base + i * step] = sum * scale;
        const add = i + half + 1;
        const sub = i - half;
        sum += src[base + (add > last ? last : add) * step] - src[base + (sub < 0 ? 0 : sub) * step];
      }
    }
  }
}

// Three box passes each way over `a` (`b` is scratch); the result is in `a`.
function gaussianPasses(a: Float32Array, b: Float32Array, width: number, height: number, sigma: number, sigmaY: number, channels: number) {
  const along = (s: number) => (s > 0 ? gaussianBoxes(s) : [1, 1, 1]);
  const rows = along(sigma);
  const columns = along(sigmaY);
  for (let pass = 0; pass < 3; pass++) {
    boxPass(a, b, width, height, (rows[pass] - 1) / 2, true, channels);
    boxPass(b, a, width, height, (columns[pass] - 1) / 2, false, channels);
  }
}

/** Working memory of the blur, kept between frames so that each frame allocates nothing. */
export class BlurBuffers {
  private a = new Float32Array(0);
  private b = new Float32Array(0);

  take(length: number): [Float32Array, Float32Array] {
    if (this.a.length < length) {
      this.a = new Float32Array(length);
      this.b = new Float32Array(length);
    }
    return [this.a.subarray(0, length), this.b.subarray(0, length)];
  }
}

/**
 * Blurs RGBA pixels (not premultiplied, as image data holds them) in place,
 * by `sigma` along rows and `sigmaY` (the same when absent) along columns.
 */
export function boxBlurRgba(
  pixels: Uint8ClampedArray,
  width: number,
  height: number,
  sigma: number,
  buffers = new BlurBuffers(),
  sigmaY = sigma,
): void {
  if ((sigma <= 0 && sigmaY <= 0) || width === 0 || height === 0) return;
  const [a, b] = buffers.take(pixels.length);
  for (let i = 0; i < pixels.length; i += 4) {
    const alpha = pixels[i + 3] / 255;
    a[i] = pixels[i] * alpha;
    a[i + 1] = pixels[i + 1] * alpha;
    a[i + 2] = pixels[i + 2] * alpha;
    a[i + 3] = pixels[i + 3];
  }
  gaussianPasses(a, b, width, height, sigma, sigmaY, 4);
  for (let i = 0; i < pixels.length; i += 4) {
    const alpha = a[i + 3];
    const unpremultiply = alpha > 0 ? 255 / alpha : 0;
    pixels[i] = a[i] * unpremultiply;
    pixels[i + 1] = a[i + 1] * unpremultiply;
    pixels[i + 2] = a[i + 2] * unpremultiply;
    pixels[i + 3] = alpha;
  }
}

/** Blurs a white mask's coverage (its alpha) in place; its colour stays white. */
export function boxBlurMask(
  pixels: Uint8ClampedArray,
  width: number,
  height: number,
  sigma: number,
  buffers = new BlurBuffers(),
  sigmaY = sigma,
): void {
  if ((sigma <= 0 && sigmaY <= 0) || width === 0 || height === 0) return;
  const count = width * height;
  const [a, b] = buffers.take(count);
  for (let i = 0; i < count; i++) a[i] = pixels[i * 4 + 3];
  gaussianPasses(a, b, width, height, sigma, sigmaY, 1);
  for (let i = 0; i < count; i++) {
    const o = i * 4;
    pixels[o] = pixels[o + 1] = pixels[o + 2] = 255;
    pixels[o + 3] = a[i];
  }
}

/** The blur, on a scratch canvas kept between draws. */
export function makeBlurDraw(createCanvas: CreateCanvas): BlurDraw {
  let scratch: HTMLCanvasElement | null = null;
  let scratchCtx: CanvasRenderingContext2D | null = null;
  const buffers = new BlurBuffers();
  return (ctx, source, width, height, radius, { grid = { width, height }, mask = false } = {}) => {
    if (!scratch || !scratchCtx) {
      scratch = createCanvas();
      scratchCtx = scratch.getContext("2d", { willReadFrequently: true });
      if (!scratchCtx) throw new Error("2D canvas context unavailable for subject pre-blur");
    }
    const gw = Math.max(1, Math.min(width, Math.round(grid.width)));
    const gh = Math.max(1, Math.min(height, Math.round(grid.height)));
    if (scratch.width !== gw || scratch.height !== gh) {
      scratch.width = gw;
      scratch.height = gh;
    } else {
      scratchCtx.clearRect(0, 0, gw, gh);
    }
    scratchCtx.drawImage(source, 0, 0, gw, gh);
    const image = scratchCtx.getImageData(0, 0, gw, gh);
    const rx = typeof radius === "number" ? radius : radius.x;
    const ry = typeof radius === "number" ? radius : radius.y;
    (mask ? boxBlurMask : boxBlurRgba)(image.data, gw, gh, (rx * gw) / width, buffers, (ry * gh) / height);
    scratchCtx.putImageData(image, 0, 0);
    ctx.drawImage(scratch, 0, 0, width, height);
  };
}
