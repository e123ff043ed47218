// A paused video with its metadata: every seek is recorded.
export function pausedVideo(video: HTMLVideoElement) {
  const seeks: number[] = [];
  let time = 1;
  Object.defineProperty(video, "readyState", { get: () => HTMLMediaElement.HAVE_METADATA, configurable: true });
  Object.defineProperty(video, "duration", { get: () => 3, configurable: true });
  Object.defineProperty(video, "currentTime", {
    get: () => time,
    set: (t: number) => {
      time = t;
      seeks.push(t);
    },
    configurable: true,
  });
  return seeks;
}
