// The subject pre-blur: turns the first seconds of a video into the guide of
// a character swap, in which the performer's head (or whole person) is
// hidden under a heavy feathered blur with the face's main landmarks drawn
// over it. The back end extracts the frames, keeps the painted ones and
// encodes the guide; the page segments, detects and paints each frame.
import * as backend from "../../../lib/backend";
import { makeBlurDraw, type CreateCanvas } from "./canvasBlur";
import { createPreblurCanvases, fitFrameCanvases, paintPreblurFrame } from "./paintPreblurFrame";
import { createModelLoader, preblurTaskFactory, resolveVisionFileset } from "./preblurModels";
import {
  blurringReport,
  coveredCategories,
  DONE,
  ENCODING_GUIDE,
  EXTRACTING_FRAMES,
  FRAME_JPEG_QUALITY,
  LOADING_MODELS,
  type PreblurChoice,
  type ProgressReport,
} from "./preblurRules";
import type { PreblurModels } from "./preblurTasks";
import type { PreblurFrames } from "../../../lib/types";

export type PreblurProgress = (stage: string, pct: number) => void;

export interface PreblurRunDeps {
  loadModels: () => Promise<PreblurModels>;
  preparePreblurFrames: (videoPath: string, maxSecs: number) => Promise<PreblurFrames>;
  writePreblurFrame: (workDir: string, frameIndex: number, jpegBytes: Uint8Array) => Promise<unknown>;
  assemblePreblurVideo: (workDir: string, originalVideoPath: string, fps: number) => Promise<string>;
  assetUrl: (path: string) => string;
  createCanvas: CreateCanvas;
  loadImage: (url: string) => Promise<HTMLImageElement>;
}

function loadFrameImage(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    // The frames come from the local-file server, another origin: without
    // CORS the canvas would be tainted and could not be encoded.
    image.crossOrigin = "anonymous";
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error(`Failed loading extracted frame: ${url}`));
    image.src = url;
  });
}

async function encodeJpeg(canvas: HTMLCanvasElement): Promise<Uint8Array> {
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/jpeg", FRAME_JPEG_QUALITY));
  if (!blob) throw new Error("Canvas JPEG encoding returned null");
  return new Uint8Array(await blob.arrayBuffer());
}

/** Runs one pre-blur with the given helpers; resolves with the guide video's local path. */
export async function runSubjectPreblurWith(
  deps: PreblurRunDeps,
  videoPath: string,
  choice: PreblurChoice,
  maxSecs: number,
  onProgress?: PreblurProgress,
): Promise<string> {
  const report = ({ stage, pct }: ProgressReport) => onProgress?.(stage, pct);

  report(LOADING_MODELS);
  const { segmenter, landmarker } = await deps.loadModels();

  report(EXTRACTING_FRAMES);
  const { workDir, framePaths, fps } = await deps.preparePreblurFrames(videoPath, maxSecs);

  const canvases = createPreblurCanvases(deps.createCanvas);
  const blur = makeBlurDraw(deps.createCanvas);
  const covered = coveredCategories(choice);
  const count = framePaths.length;

  for (let i = 0; i < count; i++) {
    const frame = await deps.loadImage(deps.assetUrl(framePaths[i]));
    const size = { width: frame.naturalWidth, height: frame.naturalHeight };
    fitFrameCanvases(canvases, size);

    const segmentation = segmenter.segment(frame);
    try {
      const face = landmarker.detect(frame).faceLandmarks[0];
      paintPreblurFrame(canvases, frame, size, { mask: segmentation.categoryMask, face }, covered, blur);
    } finally {
      segmentation.close();
    }

    const jpeg = await encodeJpeg(canvases.output.canvas);
    await deps.writePreblurFrame(workDir, i + 1, jpeg);
    const progress = blurringReport(i, count);
    if (progress) report(progress);
  }

  report(ENCODING_GUIDE);
  const guide = await deps.assemblePreblurVideo(workDir, videoPath, fps);
  report(DONE);
  return guide;
}

/** Resolves with the segmenter and the face landmarker, created once per run of the application. */
export const loadPreblurModels = createModelLoader({
  ensureSegmenterModel: backend.ensureMediapipeSegmenterModel,
  ensureLandmarkerModel: backend.ensureMediapipeFaceLandmarkerModel,
  assetUrl: backend.toAssetUrl,
  resolveFileset: resolveVisionFileset,
  taskFactory: preblurTaskFactory,
});

const pageDeps: PreblurRunDeps = {
  loadModels: loadPreblurModels,
  preparePreblurFrames: backend.preparePreblurFrames,
  writePreblurFrame: backend.writePreblurFrame,
  assemblePreblurVideo: backend.assemblePreblurVideo,
  assetUrl: backend.toAssetUrl,
  createCanvas: () => document.createElement("canvas"),
  loadImage: loadFrameImage,
};

/**
 * Makes the guide video of a character swap from the first `maxSecs` seconds
 * of `videoPath`, covering the head ("face") or the whole person ("person").
 * Resolves with the guide's local path; rejects with the error text to show.
 */
export function runSubjectPreblur(
  videoPath: string,
  choice: PreblurChoice,
  maxSecs: number,
  onProgress?: PreblurProgress,
): Promise<string> {
  return runSubjectPreblurWith(pageDeps, videoPath, choice, maxSecs, onProgress).catch((err: unknown) => {
    // The library may throw other things than errors; the screen shows a message.
    throw err instanceof Error ? err : new Error(backend.errorText(err));
  });
}
