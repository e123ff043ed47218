import { useEffect, type RefObject } from "react";

/**
 * WebKitGTK lets go of a paused video's decoded frame while the video is out
 * of sight (a hidden tab panel, a card scrolled away), and shows black there
 * until it plays. A seek makes the player decode and draw a frame again; it
 * goes 1 ms away because a seek to the very same time is answered without
 * the player.
 */
export function redrawPausedFrame(video: HTMLVideoElement): void {
  if (!video.isConnected || !video.paused || video.readyState < HTMLMediaElement.HAVE_METADATA) return;
  const t = video.currentTime;
  video.currentTime = t + 0.002 < video.duration ? t + 0.001 : Math.max(0, t - 0.001);
}

const followUps = new WeakMap<HTMLVideoElement, number[]>();

/**
 * Redraws a video that has just come back into view. Under load the frame
 * can be let go only after the panel is shown again (and after the first
 * redraw): it looks twice more a little later. Showing it again restarts
 * those looks instead of adding to them; a video gone from the page is left
 * alone.
 */
export function redrawWhenShown(video: HTMLVideoElement): void {
  redrawPausedFrame(video);
  followUps.get(video)?.forEach(clearTimeout);
  followUps.set(video, [window.setTimeout(() => redrawPausedFrame(video), 400), window.setTimeout(() => redrawPausedFrame(video), 1500)]);
}

/**
 * Brings back a paused video's picture when it scrolls into view again. A
 * tab panel redraws every video of its own when it is shown (TabPanel); the
 * observer covers any other way out of sight, but it can miss a hide so
 * short that no rendering step saw it (the frame is let go all the same).
 */
export function useFrameWhenShown(ref: RefObject<HTMLVideoElement | null>) {
  useEffect(() => {
    const video = ref.current;
    if (!video || typeof IntersectionObserver === "undefined") return;
    let inView: boolean | null = null;
    const observer = new IntersectionObserver((entries) => {
      const now = entries[entries.length - 1].isIntersecting;
      if (now && inView === false) redrawPausedFrame(video);
      inView = now;
    });
    observer.observe(video);
    return () => observer.disconnect();
  }, [ref]);
}
