// Loaded into the real program's window by bench_preblur: paints the guide
// of a synthetic 1080p frame (a 256 x 256 category mask whose head and body
// are covered, and a face mesh) with the front end's own painting code; the
// anchor draws the same frame onto a canvas of its size and nothing else.
// Each painting ends with a read of the output, so the canvas has done its
// work when the clock stops.
import { makeBlurDraw } from "../../frontend/src/screens/swap/preblur/canvasBlur";
import { createPreblurCanvases, fitFrameCanvases, paintPreblurFrame } from "../../frontend/src/screens/swap/preblur/paintPreblurFrame";
import { coveredCategories } from "../../frontend/src/screens/swap/preblur/preblurRules";

const size = { width: 1920, height: 1080 };
const MASK = 256;

function makeFrame(): HTMLCanvasElement {
  const canvas = document.createElement("canvas");
  canvas.width = size.width;
  canvas.height = size.height;
  const ctx = canvas.getContext("2d")!;
  const sky = ctx.createLinearGradient(0, 0, 0, size.height);
  sky.addColorStop(0, "#2a4d8f");
  sky.addColorStop(1, "#d9a066");
  ctx.fillStyle = sky;
  ctx.fillRect(0, 0, size.width, size.height);
  for (let i = 0; i < 400; i++) {
    ctx.fillStyle = `hsl(${(i * 47) % 360} 70% ${30 + (i % 40)}%)`;
    ctx.fillRect((i * 137) % size.width, (i * 89) % size.height, 24 + (i % 50), 12 + (i % 30));
  }
  return canvas;
}

// Hair over a face skin ellipse, clothes below, background around.
function makeCategories(): Uint8Array {
  const categories = new Uint8Array(MASK * MASK);
  for (let y = 0; y < MASK; y++) {
    for (let x = 0; x < MASK; x++) {
      const head = ((x - 128) / 34) ** 2 + ((y - 80) / 44) ** 2;
      const body = Math.abs(x - 128) < 70 - (y - 130) * 0.1 && y > 124;
      categories[y * MASK + x] = head < 1 ? (y < 62 ? 1 : 3) : body ? 4 : 0;
    }
  }
  return categories;
}

const face = Array.from({ length: 478 }, (_, i) => ({ x: 0.45 + ((i * 7) % 100) / 1000, y: 0.25 + ((i * 13) % 100) / 1000 }));

const at = (x: number, y: number) => (y * size.width + x) * 4;
const sourcePixels = (frame: HTMLCanvasElement) => frame.getContext("2d")!.getImageData(0, 0, size.width, size.height).data;
const differs = (a: Uint8ClampedArray, b: Uint8ClampedArray, i: number) =>
  Math.abs(a[i] - b[i]) + Math.abs(a[i + 1] - b[i + 1]) + Math.abs(a[i + 2] - b[i + 2]);

// Milliseconds per frame over `frames` paintings; each ends with a read.
const timer = (paint: () => CanvasRenderingContext2D) => (frames: number) => {
  const start = performance.now();
  for (let i = 0; i < frames; i++) paint().getImageData(0, 0, 1, 1);
  return (performance.now() - start) / frames;
};

function guidePainter() {
  const frame = makeFrame();
  const categories = makeCategories();
  const canvases = createPreblurCanvases(() => document.createElement("canvas"));
  fitFrameCanvases(canvases, size);
  const blur = makeBlurDraw(() => document.createElement("canvas"));
  const covered = coveredCategories("person");
  const paint = () => {
    const mask = { width: MASK, height: MASK, getAsUint8Array: () => categories, close: () => {} };
    paintPreblurFrame(canvases, frame, size, { mask, face }, covered, blur);
    return canvases.output.ctx;
  };
  // The guide is blurred where the mask covers (across the head) and left as
  // it is elsewhere (the top corners).
  const check = () => {
    const out = paint().getImageData(0, 0, size.width, size.height).data;
    const source = sourcePixels(frame);
    const head = { x: Math.round((128 / MASK) * size.width), y: Math.round((90 / MASK) * size.height) };
    let changed = 0;
    for (let dx = -40; dx <= 40; dx += 8) changed += differs(out, source, at(head.x + dx, head.y)) > 12 ? 1 : 0;
    const corners = differs(out, source, at(20, 20)) + differs(out, source, at(size.width - 20, 20));
    return changed >= 6 && corners === 0;
  };
  return { time: timer(paint), check };
}

function plainDraw() {
  const frame = makeFrame();
  const canvas = document.createElement("canvas");
  canvas.width = size.width;
  canvas.height = size.height;
  const ctx = canvas.getContext("2d")!;
  const paint = () => {
    ctx.drawImage(frame, 0, 0, size.width, size.height);
    return ctx;
  };
  // The frame arrives as it is.
  const check = () => {
    const out = paint().getImageData(0, 0, size.width, size.height).data;
    const source = sourcePixels(frame);
    return [at(20, 20), at(960, 540), at(1900, 1060)].every((i) => differs(out, source, i) === 0);
  };
  return { time: timer(paint), check };
}

(window as unknown as { __preblurBench: unknown }).__preblurBench = { ours: guidePainter(), anchor: plainDraw() };
