// A Gaussian blur while drawing onto a 2D canvas, as three box passes over
// the pixels. Our own rather than the canvas's blur filter: this web view has
// none, and the filter takes the world beyond the frame's edge as
// transparent, which would let the covered subject show through along the
// edges; here the edge pixels carry on instead.

export type CreateCanvas = () => HTMLCanvasElement;

/** Draws `source` scaled to `width` x `height` at the origin of `ctx`, blurred by `radius` pixels. */
export type BlurDraw = (ctx: CanvasRenderingContext2D, source: CanvasImageSource, width: number, height: number, radius: number) => void;

/** Box widths of three passes whose sum approximates a Gaussian of deviation `sigma`. */
export function gaussianBoxes(sigma: number): number[] {
  const ideal = Math.sqrt((12 * sigma * sigma) / 3 + 1);
  let lower = Math.floor(ideal);
  if (lower % 2 === 0) lower -= 1;
  const upper = lower + 2;
  const lowerCount = Math.round((12 * sigma * sigma - 3 * lower * lower - 12 * lower - 9) / (-4 * lower - 4));
  return [0, 1, 2].map((i) => (i < lowerCount ? lower : upper));
}

// One box pass along rows or columns of premultiplied RGBA; beyond the
// edge the edge pixel repeats.
function boxPass(src: Float32Array, dst: Float32Array, width: number, height: number, half: number, horizontal: boolean) {
  const lines = horizontal ? height : width;
  const length = horizontal ? width : height;
  const step = horizontal ? 4 : 4 * width;
  const last = length - 1;
  const scale = 1 / (2 * half + 1);
  const clamp = (i: number) => (i < 0 ? 0 : i > last ? last : i);
  for (let line = 0; line < lines; line++) {
    const start = horizontal ? line * width * 4 : line * 4;
    for (let c = 0; c < 4; c++) {
      let sum = 0;
      for (let k = -half; k <= half; k++) sum += src[start + clamp(k) * step + c];
      for (let i = 0; i < length; i++) {
        dst[start + i * step + c] = sum * scale;
        sum += src[start + clamp(i + half + 1) * step + c] - src[start + clamp(i - half) * step + c];
      }
    }
  }
}

/** Blurs RGBA pixels (not premultiplied, as image data holds them) in place. */
export function boxBlurRgba(pixels: Uint8ClampedArray, width: number, height: number, sigma: number): void {
  if (sigma <= 0 || width === 0 || height === 0) return;
  const a = new Float32Array(pixels.length);
  const b = new Float32Array(pixels.length);
  for (let i = 0; i < pixels.length; i += 4) {
    const alpha = pixels[i + 3] / 255;
    a[i] = pixels[i] * alpha;
    a[i + 1] = pixels[i + 1] * alpha;
    a[i + 2] = pixels[i + 2] * alpha;
    a[i + 3] = pixels[i + 3];
  }
  for (const box of gaussianBoxes(sigma)) {
    const half = (box - 1) / 2;
    boxPass(a, b, width, height, half, true);
    boxPass(b, a, width, height, half, false);
  }
  for (let i = 0; i < pixels.length; i += 4) {
    const alpha = a[i + 3];
    const unpremultiply = alpha > 0 ? 255 / alpha : 0;
    pixels[i] = a[i] * unpremultiply;
    pixels[i + 1] = a[i + 1] * unpremultiply;
    pixels[i + 2] = a[i + 2] * unpremultiply;
    pixels[i + 3] = alpha;
  }
}

/** The blur, on a scratch canvas kept between draws. */
export function makeBlurDraw(createCanvas: CreateCanvas): BlurDraw {
  let scratch: HTMLCanvasElement | null = null;
  let scratchCtx: CanvasRenderingContext2D | null = null;
  return (ctx, source, width, height, radius) => {
    if (!scratch || !scratchCtx) {
      scratch = createCanvas();
      scratchCtx = scratch.getContext("2d", { willReadFrequently: true });
      if (!scratchCtx) throw new Error("2D canvas context unavailable for subject pre-blur");
    }
    if (scratch.width !== width || scratch.height !== height) {
      scratch.width = width;
      scratch.height = height;
    } else {
      scratchCtx.clearRect(0, 0, width, height);
    }
    scratchCtx.drawImage(source, 0, 0, width, height);
    const image = scratchCtx.getImageData(0, 0, width, height);
    boxBlurRgba(image.data, width, height, radius);
    scratchCtx.putImageData(image, 0, 0);
    ctx.drawImage(scratch, 0, 0);
  };
}
