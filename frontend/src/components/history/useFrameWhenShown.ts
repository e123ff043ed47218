import { useEffect, type RefObject } from "react";

/**
 * Brings back a paused video's picture each time it comes into view again.
 * WebKitGTK lets go of a paused video's decoded frame while the video is out
 * of sight (a hidden tab panel), and shows black there until it plays. A
 * seek makes the player decode and draw a frame again; it goes 1 ms away
 * because a seek to the very same time is answered without the player.
 */
export function useFrameWhenShown(ref: RefObject<HTMLVideoElement | null>) {
  useEffect(() => {
    const video = ref.current;
    if (!video || typeof IntersectionObserver === "undefined") return;
    let inView: boolean | null = null;
    const observer = new IntersectionObserver((entries) => {
      const now = entries[entries.length - 1].isIntersecting;
      if (now && inView === false && video.paused && video.readyState >= HTMLMediaElement.HAVE_METADATA) {
        const t = video.currentTime;
        video.currentTime = t + 0.002 < video.duration ? t + 0.001 : Math.max(0, t - 0.001);
      }
      inView = now;
    });
    observer.observe(video);
    return () => observer.disconnect();
  }, [ref]);
}
