// The two image-analysis tasks as the pre-blur uses them: a segmenter that
// answers a category mask and a face landmarker that answers normalised
// face-mesh points. The MediaPipe tasks have these shapes; tests hand in
// their own.

export type PreblurDelegate = "GPU" | "CPU";

export type PreblurImage = HTMLImageElement | HTMLCanvasElement;

export interface CategoryMask {
  readonly width: number;
  readonly height: number;
  /** One category per pixel, row by row. */
  getAsUint8Array(): Uint8Array;
  close(): void;
}

export interface Segmentation {
  readonly categoryMask?: CategoryMask;
  close(): void;
}

export interface PreblurSegmenter {
  segment(image: PreblurImage): Segmentation;
  close(): void;
}

export interface FaceDetection {
  readonly faceLandmarks: { x: number; y: number }[][];
}

export interface PreblurLandmarker {
  detect(image: PreblurImage): FaceDetection;
  close(): void;
}

/** Where the library's WebAssembly runtime is loaded from. */
export interface VisionFileset {
  wasmLoaderPath: string;
  wasmBinaryPath: string;
}

/** Creates the tasks from a model file's URL with one delegate. */
export interface PreblurTaskFactory {
  createSegmenter(fileset: VisionFileset, modelUrl: string, delegate: PreblurDelegate): Promise<PreblurSegmenter>;
  createLandmarker(fileset: VisionFileset, modelUrl: string, delegate: PreblurDelegate): Promise<PreblurLandmarker>;
}

export interface PreblurModels {
  segmenter: PreblurSegmenter;
  landmarker: PreblurLandmarker;
}
