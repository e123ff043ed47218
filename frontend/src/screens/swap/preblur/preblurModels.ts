// The pair of image-analysis tasks, created once per run of the application.
// Concurrent callers share one load; a failed load is forgotten so that the
// next call starts again from the model files.
import type { PreblurDelegate, PreblurModels, PreblurTaskFactory, VisionFileset } from "./preblurTasks";

// The library is fetched on the first pre-blur only: it is a fifth of the
// page's script, which every start would otherwise load and run before its
// first picture.
const vision = () => import("@mediapipe/tasks-vision");

/** Where the build puts the library's WebAssembly runtime among the page's own files. */
export const VISION_WASM_BASE = "/mediapipe/wasm";

/**
 * Shown when the library refuses the model files. The back end checks each
 * file's digest whenever it is asked for it, so a damaged one is fetched
 * again at the next try; the library's own words (often a trace) say
 * nothing a user can act on.
 */
export const DAMAGED_MODEL_TEXT = "The pre-blur model file is damaged; it will be downloaded again.";

export interface ModelSources {
  /** Local paths of the segmentation and face-landmark model files (the back end downloads them once). */
  ensureSegmenterModel: () => Promise<string>;
  ensureLandmarkerModel: () => Promise<string>;
  /** The web view's URL of a local file. */
  assetUrl: (path: string) => string;
  resolveFileset: (basePath: string) => Promise<VisionFileset>;
  /** Asked at each load, so a driven window can put its own tasks in before a run. */
  taskFactory: () => PreblurTaskFactory;
}

async function createPair(
  factory: PreblurTaskFactory,
  fileset: VisionFileset,
  urls: { segmenter: string; landmarker: string },
  delegate: PreblurDelegate,
): Promise<PreblurModels> {
  const [segmenter, landmarker] = await Promise.allSettled([
    factory.createSegmenter(fileset, urls.segmenter, delegate),
    factory.createLandmarker(fileset, urls.landmarker, delegate),
  ]);
  if (segmenter.status === "fulfilled" && landmarker.status === "fulfilled") {
    return { segmenter: segmenter.value, landmarker: landmarker.value };
  }
  // Half a pair is no use: the task that was made is released.
  if (segmenter.status === "fulfilled") segmenter.value.close();
  if (landmarker.status === "fulfilled") landmarker.value.close();
  throw segmenter.status === "rejected" ? segmenter.reason : (landmarker as PromiseRejectedResult).reason;
}

export function createModelLoader(sources: ModelSources): () => Promise<PreblurModels> {
  let loaded: PreblurModels | null = null;
  let pending: Promise<PreblurModels> | null = null;

  const load = async (): Promise<PreblurModels> => {
    const [segmenterPath, landmarkerPath] = await Promise.all([sources.ensureSegmenterModel(), sources.ensureLandmarkerModel()]);
    const urls = { segmenter: sources.assetUrl(segmenterPath), landmarker: sources.assetUrl(landmarkerPath) };
    const fileset = await sources.resolveFileset(VISION_WASM_BASE);
    const factory = sources.taskFactory();
    try {
      return await createPair(factory, fileset, urls, "GPU");
    } catch {
      // No GPU delegate here (no WebGL, for one): the CPU serves, silently.
    }
    try {
      return await createPair(factory, fileset, urls, "CPU");
    } catch {
      throw new Error(DAMAGED_MODEL_TEXT);
    }
  };

  return () => {
    if (loaded) return Promise.resolve(loaded);
    if (!pending) {
      pending = load().then(
        (models) => {
          loaded = models;
          return models;
        },
        (err: unknown) => {
          pending = null;
          throw err;
        },
      );
    }
    return pending;
  };
}

/** The MediaPipe tasks with the pre-blur's options. */
export const mediapipeTaskFactory: PreblurTaskFactory = {
  createSegmenter: async (fileset, modelUrl, delegate) =>
    (await vision()).ImageSegmenter.createFromOptions(fileset, {
      baseOptions: { modelAssetPath: modelUrl, delegate },
      runningMode: "IMAGE",
      outputCategoryMask: true,
      outputConfidenceMasks: false,
    }),
  createLandmarker: async (fileset, modelUrl, delegate) =>
    (await vision()).FaceLandmarker.createFromOptions(fileset, {
      baseOptions: { modelAssetPath: modelUrl, delegate },
      runningMode: "IMAGE",
      numFaces: 1,
      outputFaceBlendshapes: false,
      outputFacialTransformationMatrixes: false,
    }),
};

export const resolveVisionFileset = async (basePath: string): Promise<VisionFileset> =>
  (await vision()).FilesetResolver.forVisionTasks(basePath);

interface DrivenWindow {
  __ZORVANE_TEST_PREBLUR_TASKS__?: PreblurTaskFactory;
}

/**
 * The MediaPipe tasks, except in a window driven by WebDriver whose test has
 * put its own factory in `window.__ZORVANE_TEST_PREBLUR_TASKS__` (the real
 * model files cannot be had there). A window nobody drives never looks.
 */
export function preblurTaskFactory(): PreblurTaskFactory {
  if (typeof navigator !== "undefined" && navigator.webdriver) {
    const standIn = (window as unknown as DrivenWindow).__ZORVANE_TEST_PREBLUR_TASKS__;
    if (standIn) return standIn;
  }
  return mediapipeTaskFactory;
}
