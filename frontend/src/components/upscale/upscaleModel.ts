// How large an input the upscaler takes: the long side's limit by factor and
// kind (a path is a video by its extension, anything else a picture).
import { isVideoPath } from "../history/historyModel";

export type UpscaleFactor = 2 | 4;

export const UPSCALE_CAP = { 2: { video: 1280, picture: 1376 }, 4: { video: 832, picture: 1376 } } as const;

export function upscaleCap(scale: UpscaleFactor, path: string | null | undefined): number {
  return isVideoPath(path) ? UPSCALE_CAP[scale].video : UPSCALE_CAP[scale].picture;
}

/** The long side is above the limit for this factor and kind. */
export function exceedsUpscaleCap(scale: UpscaleFactor, width: number, height: number, path: string | null | undefined): boolean {
  return Math.max(width, height) > upscaleCap(scale, path);
}
