import { describe, expect, it, vi } from "vitest";
import { runSubjectPreblurWith, type PreblurRunDeps } from "./runSubjectPreblur";
import type { CategoryMask, PreblurModels } from "./preblurTasks";

// Canvases whose 2D contexts record what is drawn on them; image data is real.
interface FakeCanvas {
  id: number;
  width: number;
  height: number;
  calls: [string, unknown[]][];
  getContext: () => unknown;
  toBlob: (done: (blob: Blob | null) => void) => void;
}

function canvasMaker(options: { noContext?: boolean; noJpeg?: boolean } = {}) {
  const canvases: FakeCanvas[] = [];
  const create = () => {
    const canvas: FakeCanvas = {
      id: canvases.length,
      width: 300,
      height: 150,
      calls: [],
      getContext: () => (options.noContext ? null : ctx),
      toBlob: (done) => done(options.noJpeg ? null : ({ arrayBuffer: async () => new Uint8Array([0xff, 0xd8, canvas.id]).buffer } as Blob)),
    };
    const image = (w: number, h: number) => ({ width: w, height: h, data: new Uint8ClampedArray(w * h * 4) });
    const state: Record<string, unknown> = {
      createImageData: image,
      getImageData: (_x: number, _y: number, w: number, h: number) => image(w, h),
    };
    const ctx = new Proxy(state, {
      get: (target, prop: string) => (prop in target ? target[prop] : (...args: unknown[]) => canvas.calls.push([prop, args])),
      set: (target, prop: string, value) => {
        target[prop] = value;
        canvas.calls.push([`set ${prop}`, [value]]);
        return true;
      },
    });
    canvases.push(canvas);
    return canvas as unknown as HTMLCanvasElement;
  };
  return { create, canvases };
}

const frameImage = (width = 112, height = 56) => ({ naturalWidth: width, naturalHeight: height }) as HTMLImageElement;

function mask(categories: number[], width = categories.length, height = 1): CategoryMask & { closed: boolean } {
  return {
    width,
    height,
    closed: false,
    getAsUint8Array: () => Uint8Array.from(categories),
    close() {
      this.closed = true;
    },
  };
}

// A fixed mesh of 478 points.
const face = Array.from({ length: 478 }, (_, i) => ({ x: (i % 10) / 10, y: 0.5 }));

function models(perFrame: { categories?: number[]; face?: boolean; maskWidth?: number } = { categories: [3], face: true }) {
  const closedResults: number[] = [];
  let frame = 0;
  const pair = {
    segmenter: {
      segment: () => {
        const index = frame++;
        const categories = perFrame.categories;
        const width = perFrame.maskWidth ?? categories?.length ?? 0;
        return {
          categoryMask: categories ? mask(categories, width, categories.length / width) : undefined,
          close: () => closedResults.push(index),
        };
      },
      close: () => {},
    },
    landmarker: { detect: () => ({ faceLandmarks: perFrame.face ? [face] : [] }), close: () => {} },
  } satisfies PreblurModels;
  return { pair, closedResults };
}

function deps(frameCount: number, overrides: Partial<PreblurRunDeps> = {}) {
  const canvases = canvasMaker();
  const written: { index: number; bytes: number[] }[] = [];
  const d = {
    loadModels: vi.fn(async () => models().pair),
    preparePreblurFrames: vi.fn(async () => ({
      workDir: "/data/preblur/0f8c",
      framePaths: Array.from({ length: frameCount }, (_, i) => `/data/preblur/0f8c/in/frame_${String(i + 1).padStart(4, "0")}.jpg`),
      fps: 24,
    })),
    writePreblurFrame: vi.fn(async (_dir: string, index: number, bytes: Uint8Array) => {
      written.push({ index, bytes: [...bytes] });
    }),
    assemblePreblurVideo: vi.fn(async () => "/data/preblur/0f8c/out/blurred_guide.mp4"),
    assetUrl: (path: string) => `http://127.0.0.1:9/t${path}`,
    createCanvas: canvases.create,
    loadImage: vi.fn(async (_url: string) => frameImage()),
  };
  // The mocks keep their types for the assertions; an override replaces one.
  Object.assign(d, overrides);
  return { d, written, canvases: canvases.canvases };
}

describe("one pre-blur run", () => {
  it("reports its stages in order and writes every frame in order, each after the last one's write", async () => {
    const stages: string[] = [];
    const { d, written } = deps(9);
    let writing = false;
    d.writePreblurFrame.mockImplementation(async (_dir, index, bytes) => {
      expect(writing).toBe(false);
      writing = true;
      await new Promise((r) => setTimeout(r, 1));
      writing = false;
      written.push({ index, bytes: [...bytes] });
    });
    const guide = await runSubjectPreblurWith(d, "/videos/dance.mp4", "face", 5, (stage, pct) => stages.push(`${stage} ${pct}`));
    expect(guide).toBe("/data/preblur/0f8c/out/blurred_guide.mp4");
    expect(stages).toEqual([
      "loading_ai_models 5",
      "extracting_frames 12",
      "blurring_1_9 23",
      "blurring_5_9 56",
      "blurring_9_9 88",
      "encoding_guide 92",
      "done 100",
    ]);
    expect(d.preparePreblurFrames).toHaveBeenCalledWith("/videos/dance.mp4", 5);
    expect(written.map((w) => w.index)).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9]);
    expect(written[0].bytes.slice(0, 2)).toEqual([0xff, 0xd8]);
    expect(d.loadImage.mock.calls.map(([url]) => url)).toEqual(
      Array.from({ length: 9 }, (_, i) => `http://127.0.0.1:9/t/data/preblur/0f8c/in/frame_000${i + 1}.jpg`),
    );
    expect(d.assemblePreblurVideo).toHaveBeenCalledWith("/data/preblur/0f8c", "/videos/dance.mp4", 24);
  });

  it("works without a progress callback", async () => {
    await expect(runSubjectPreblurWith(deps(1).d, "/v.mp4", "person", 3)).resolves.toMatch(/blurred_guide\.mp4$/);
  });

  it.each([
    // choice, mask categories, raw-mask alpha per pixel
    ["face", [0, 1, 2, 3, 4, 5], [0, 255, 0, 255, 0, 0]],
    ["person", [0, 1, 2, 3, 4, 5], [0, 255, 255, 255, 255, 0]],
  ] as const)("with %s, the raw mask covers exactly the chosen categories", async (choice, categories, alpha) => {
    const { pair } = models({ categories: [...categories], face: false });
    const { d, canvases } = deps(1, { loadModels: async () => pair });
    await runSubjectPreblurWith(d, "/v.mp4", choice, 5);
    const raw = canvases.flatMap((c) => c.calls).find(([name]) => name === "putImageData")!;
    const data = (raw[1][0] as ImageData).data;
    expect([0, 1, 2, 3, 4, 5].map((i) => data[i * 4 + 3])).toEqual(alpha);
  });

  it.each([
    // what the frame holds, what is drawn on the output canvas
    ["a covered subject and a face", { categories: [3], face: true }, { layers: 2, dots: 29, lines: 4 }],
    ["a subject but no face", { categories: [3], face: false }, { layers: 2, dots: 0, lines: 0 }],
    ["nobody in view", { categories: [0, 5], face: false }, { layers: 1, dots: 0, lines: 0 }],
    ["no mask at all", { face: true }, { layers: 1, dots: 29, lines: 4 }],
  ])("a frame with %s", async (_, perFrame, drawn) => {
    const m = models(perFrame);
    const { d, canvases } = deps(2, { loadModels: async () => m.pair });
    await runSubjectPreblurWith(d, "/v.mp4", "face", 5);
    // The output canvas is the one that is encoded: the first of the run's canvases.
    const output = canvases.find((c) => c.calls.some(([name]) => name === "drawImage") && c.width === 112)!;
    const count = (name: string) => output.calls.filter(([n]) => n === name).length / 2;
    expect({ layers: count("drawImage"), dots: count("arc"), lines: count("stroke") }).toEqual(drawn);
    expect(m.closedResults).toEqual([0, 1]);
  });

  it("sizes the output canvas to each frame, the small one to 1/28 of it and the covered layer to the mask", async () => {
    const sizes = [frameImage(560, 336), frameImage(560, 336), frameImage(336, 560)];
    const { d, canvases } = deps(3, { loadImage: vi.fn(async () => sizes.shift()!) });
    const seen: string[] = [];
    d.writePreblurFrame.mockImplementation(async () => {
      seen.push(
        canvases
          .slice(0, 3)
          .map((c) => `${c.width}x${c.height}`)
          .join(" "),
      );
    });
    await runSubjectPreblurWith(d, "/v.mp4", "face", 5);
    // output, blurred (the one-pixel mask's grid), small
    expect(seen).toEqual(["560x336 1x1 20x12", "560x336 1x1 20x12", "336x560 1x1 12x20"]);
  });
});

describe("the blurs", () => {
  it("are computed on the mask's grid and the reduced frame, never at the frame's size", async () => {
    // The covered layer is built on the mask's grid and drawn over the frame scaled up, once.
    const m = models({ categories: Array<number>(64 * 32).fill(3), face: false, maskWidth: 64 });
    const { d, canvases } = deps(1, { loadModels: vi.fn(async () => m.pair), loadImage: vi.fn(async () => frameImage(560, 336)) });
    await runSubjectPreblurWith(d, "/v.mp4", "face", 5);
    const computed = canvases.flatMap((c) =>
      c.calls
        .filter(([name]) => name === "putImageData")
        .map(([, [image]]) => `${(image as ImageData).width}x${(image as ImageData).height}`),
    );
    // raw mask, solid mask (blur, then threshold), feather, heavy blur
    expect(computed).toEqual(["64x32", "64x32", "64x32", "64x32", "20x12"]);
    const output = canvases[0];
    const drawn = output.calls.filter(([name]) => name === "drawImage").map(([, args]) => (args as unknown[]).slice(1));
    // The frame, then the layer scaled up from 64 x 32.
    expect(drawn).toEqual([
      [0, 0, 560, 336],
      [0, 0, 560, 336],
    ]);
    expect(canvases.slice(1, 6).map((c) => `${c.width}x${c.height}`)).toContain("64x32");
  });
});

describe("a failing run", () => {
  const cases: [string, (d: PreblurRunDeps) => Partial<PreblurRunDeps>, string][] = [
    [
      "the models",
      () => ({ loadModels: async () => Promise.reject(new Error("Failed downloading MediaPipe face landmarker: timed out")) }),
      "Failed downloading MediaPipe face landmarker: timed out",
    ],
    [
      "the frames",
      () => ({ preparePreblurFrames: async () => Promise.reject(new Error("ffmpeg extracted 0 frames from source video")) }),
      "ffmpeg extracted 0 frames from source video",
    ],
    ["the canvas", () => ({ createCanvas: canvasMaker({ noContext: true }).create }), "2D canvas context unavailable for subject pre-blur"],
    [
      "an image",
      () => ({ loadImage: async (url: string) => Promise.reject(new Error(`Failed loading extracted frame: ${url}`)) }),
      "Failed loading extracted frame: http://127.0.0.1:9/t/data/preblur/0f8c/in/frame_0001.jpg",
    ],
    ["the encoder", () => ({ createCanvas: canvasMaker({ noJpeg: true }).create }), "Canvas JPEG encoding returned null"],
    [
      "the guide",
      () => ({ assemblePreblurVideo: async () => Promise.reject(new Error("ffmpeg failed to produce blurred guide video")) }),
      "ffmpeg failed to produce blurred guide video",
    ],
  ];
  it.each(cases)("stops at %s with its text and makes no guide", async (_, override, text) => {
    const base = deps(3);
    const d = { ...base.d, ...override(base.d) };
    const stages: string[] = [];
    await expect(runSubjectPreblurWith(d, "/v.mp4", "face", 5, (s) => stages.push(s))).rejects.toThrow(text);
    expect(stages).not.toContain("done");
  });

  it("stops at the first frame that cannot be written; the frames before it stay written", async () => {
    const { d, written } = deps(5);
    d.writePreblurFrame.mockImplementation(async (_dir, index) => {
      if (index === 3) throw new Error("Failed writing preblur frame: No space left on device");
      written.push({ index, bytes: [] });
    });
    await expect(runSubjectPreblurWith(d, "/v.mp4", "face", 5)).rejects.toThrow("Failed writing preblur frame: No space left on device");
    expect(written.map((w) => w.index)).toEqual([1, 2]);
    expect(d.loadImage).toHaveBeenCalledTimes(3);
    expect(d.assemblePreblurVideo).not.toHaveBeenCalled();
  });
});
