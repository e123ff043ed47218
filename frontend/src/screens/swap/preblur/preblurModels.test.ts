import { describe, expect, it, vi } from "vitest";
import { createModelLoader, DAMAGED_MODEL_TEXT, VISION_WASM_BASE, type ModelSources } from "./preblurModels";
import type { PreblurDelegate, PreblurTaskFactory } from "./preblurTasks";

const fileset = { wasmLoaderPath: "/w/loader.js", wasmBinaryPath: "/w/runtime.wasm" };

function sources(factory: PreblurTaskFactory, overrides: Partial<ModelSources> = {}) {
  const s = {
    ensureSegmenterModel: vi.fn(async () => "/engines/mediapipe/selfie_multiclass_256x256.tflite"),
    ensureLandmarkerModel: vi.fn(async () => "/engines/mediapipe/face_landmarker.task"),
    assetUrl: (path: string) => `file-server${path}`,
    resolveFileset: vi.fn(async () => fileset),
    taskFactory: () => factory,
    ...overrides,
  };
  return s;
}

// Tasks that record how they were made; `refuse` names the delegates each kind fails with.
function factory(refuse: { segmenter?: PreblurDelegate[]; landmarker?: PreblurDelegate[] } = {}) {
  const made: string[] = [];
  const closed: string[] = [];
  const task = (kind: "segmenter" | "landmarker", url: string, delegate: PreblurDelegate) => {
    if (refuse[kind]?.includes(delegate)) return Promise.reject(new Error(`${kind} ${delegate} refused`));
    const name = `${kind} ${delegate} ${url}`;
    made.push(name);
    return Promise.resolve({ name, close: () => closed.push(name), segment: vi.fn(), detect: vi.fn() });
  };
  const f: PreblurTaskFactory = {
    createSegmenter: (set, url, delegate) => {
      expect(set).toBe(fileset);
      return task("segmenter", url, delegate);
    },
    createLandmarker: (set, url, delegate) => {
      expect(set).toBe(fileset);
      return task("landmarker", url, delegate);
    },
  };
  return { f, made, closed };
}

describe("loading the pre-blur models", () => {
  it("makes one GPU pair from the model files' URLs and shares it with every caller", async () => {
    const tasks = factory();
    const s = sources(tasks.f);
    const load = createModelLoader(s);
    const [a, b] = await Promise.all([load(), load()]);
    const c = await load();
    expect(a).toBe(b);
    expect(c).toBe(a);
    expect(tasks.made).toEqual([
      "segmenter GPU file-server/engines/mediapipe/selfie_multiclass_256x256.tflite",
      "landmarker GPU file-server/engines/mediapipe/face_landmarker.task",
    ]);
    expect(s.ensureSegmenterModel).toHaveBeenCalledTimes(1);
    expect(s.ensureLandmarkerModel).toHaveBeenCalledTimes(1);
    expect(s.resolveFileset).toHaveBeenCalledWith(VISION_WASM_BASE);
  });

  it.each([
    ["the landmarker", { landmarker: ["GPU"] as PreblurDelegate[] }, ["segmenter GPU"]],
    ["the segmenter", { segmenter: ["GPU"] as PreblurDelegate[] }, ["landmarker GPU"]],
  ])("falls back to a CPU pair when %s has no GPU, releasing the half-made pair", async (_, refuse, released) => {
    const tasks = factory(refuse);
    const models = await createModelLoader(sources(tasks.f))();
    expect(tasks.closed.map((n) => n.split(" ").slice(0, 2).join(" "))).toEqual(released);
    expect([models.segmenter, models.landmarker].map((t) => (t as unknown as { name: string }).name.split(" ")[1])).toEqual(["CPU", "CPU"]);
  });

  it("answers words a user can act on, not the library's, when even the CPU pair cannot be made", async () => {
    const tasks = factory({ landmarker: ["GPU", "CPU"] });
    const load = createModelLoader(sources(tasks.f));
    await expect(load()).rejects.toThrow(DAMAGED_MODEL_TEXT);
    expect(DAMAGED_MODEL_TEXT).toBe("The pre-blur model file is damaged; it will be downloaded again.");
  });

  it("forgets a failed load, so the next call starts again from the downloads", async () => {
    const tasks = factory();
    const ensureSegmenterModel = vi
      .fn()
      .mockRejectedValueOnce(new Error("MediaPipe model download failed with HTTP 503"))
      .mockResolvedValue("/m/selfie_multiclass_256x256.tflite");
    const s = sources(tasks.f, { ensureSegmenterModel });
    const load = createModelLoader(s);
    await expect(load()).rejects.toThrow("MediaPipe model download failed with HTTP 503");
    await expect(load()).resolves.toBeTruthy();
    expect(ensureSegmenterModel).toHaveBeenCalledTimes(2);
    expect(s.ensureLandmarkerModel).toHaveBeenCalledTimes(2);
  });
});
