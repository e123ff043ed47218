import { useEffect, useRef, useState, type ReactNode } from "react";

const pauseMedia = (el: Element) => {
  if (el instanceof HTMLMediaElement && !el.paused) el.pause();
};

/**
 * Sent to every video of a panel that becomes active again: its picture may
 * have been let go while the panel was hidden (see useFrameWhenShown).
 */
export const PANEL_SHOWN_EVENT = "zorvane:panel-shown";

/**
 * Keeps a creation screen mounted once it has been shown. While inactive it
 * is hidden and no video or audio inside it may play; nothing is resumed
 * when it becomes active again.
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
      el.querySelectorAll("video").forEach((v) => v.dispatchEvent(new Event(PANEL_SHOWN_EVENT)));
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
