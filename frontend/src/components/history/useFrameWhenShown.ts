import { useEffect, type RefObject } from "react";
import { PANEL_SHOWN_EVENT } from "../TabPanel";

/**
 * Brings back a paused video's picture each time it comes into view again.
 * WebKitGTK lets go of a paused video's decoded frame while the video is out
 * of sight (a hidden tab panel), and shows black there until it plays. A
 * seek makes the player decode and draw a frame again; it goes 1 ms away
 * because a seek to the very same time is answered without the player.
 * The tab panel tells its videos when it is shown again; the observer covers
 * any other way out of sight, but it can miss a hide so short that no
 * rendering step saw it (the frame is let go all the same).
 */
export function useFrameWhenShown(ref: RefObject<HTMLVideoElement | null>) {
  useEffect(() => {
    const video = ref.current;
    if (!video) return;
    const redraw = () => {
      if (!video.paused || video.readyState < HTMLMediaElement.HAVE_METADATA) return;
      const t = video.currentTime;
      video.currentTime = t + 0.002 < video.duration ? t + 0.001 : Math.max(0, t - 0.001);
    };
    // Under load the frame can be let go only after the panel is shown
    // again (and after the first redraw): look twice more a little later.
    const later: number[] = [];
    const redrawNowAndLater = () => {
      redraw();
      later.splice(0).forEach(clearTimeout);
      later.push(window.setTimeout(redraw, 400), window.setTimeout(redraw, 1500));
    };
    video.addEventListener(PANEL_SHOWN_EVENT, redrawNowAndLater);
    let observer: IntersectionObserver | undefined;
    if (typeof IntersectionObserver !== "undefined") {
      let inView: boolean | null = null;
      observer = new IntersectionObserver((entries) => {
        const now = entries[entries.length - 1].isIntersecting;
        if (now && inView === false) redraw();
        inView = now;
      });
      observer.observe(video);
    }
    return () => {
      video.removeEventListener(PANEL_SHOWN_EVENT, redrawNowAndLater);
      later.forEach(clearTimeout);
      observer?.disconnect();
    };
  }, [ref]);
}
