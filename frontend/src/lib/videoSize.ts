/**
 * A video element's picture size, or null while it is not known yet: WebKit can announce a
 * video's metadata before its size, which then arrives with a "resize" event.
 */
export function knownVideoSize(video: HTMLVideoElement): { width: number; height: number } | null {
  const { videoWidth: width, videoHeight: height } = video;
  return width > 0 && height > 0 ? { width, height } : null;
}
