import { useEffect, useRef, useState, type ReactNode } from "react";
import { redrawWhenShown } from "./history/useFrameWhenShown";

const pauseMedia = (el: Element) => {
  if (el instanceof HTMLMediaElement && !el.paused) el.pause();
};

/**
 * Keeps a creation screen mounted once it has been shown. While inactive it
 * is hidden and no video or audio inside it may play; nothing is resumed
 * when it becomes active again. Every paused video inside it gets its
 * picture redrawn then, whichever screen or card it belongs to, since the
 * web view may have let go of it while hidden.
 */
export function TabPanel({ active, children }: { active: boolean; children: ReactNode }) {
  const [shown, setShown] = useState(active);
  const root = useRef<HTMLDivElement>(null);
  const wasHidden = useRef(false);

  useEffect(() => {
    if (active) setShown(true);
  }, [active]);

  useEffect(() => {
    const el = root.current;
    if (!el) return;
    if (!active) {
      wasHidden.current = true;
    } else if (wasHidden.current) {
      wasHidden.current = false;
      el.querySelectorAll("video").forEach(redrawWhenShown);
    }
  }, [active]);

  useEffect(() => {
    const el = root.current;
    if (active || !el) return;
    el.querySelectorAll("video, audio").forEach(pauseMedia);
    const onPlay = (e: Event) => e.target instanceof Element && pauseMedia(e.target);
    el.addEventListener("play", onPlay, true);
    el.addEventListener("playing", onPlay, true);
    return () => {
      el.removeEventListener("play", onPlay, true);
      el.removeEventListener("playing", onPlay, true);
    };
  }, [active, shown]);

  if (!shown && !active) return null;
  return (
    <div ref={root} hidden={!active} className={active ? "h-full min-h-0 w-full" : undefined}>
      {children}
    </div>
  );
}
