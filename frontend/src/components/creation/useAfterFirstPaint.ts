import { useEffect, useState } from "react";

// A <video> given its source starts a media pipeline in the web process,
// which holds up the page's first picture by a few hundred milliseconds per
// clip. Banner clips are decorative: they get their source once the page
// has painted, and at once when they appear later.
let painted = false;

/** False until the frame after the component's first one has been drawn, for the first frame of the page only. */
export function useAfterFirstPaint(): boolean {
  const [ready, setReady] = useState(painted);
  useEffect(() => {
    if (ready) return;
    let gone = false;
    const done = () => {
      painted = true;
      if (!gone) setReady(true);
    };
    // The frame callback runs before the paint; the task after it, once drawn.
    if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => setTimeout(done, 0));
    else setTimeout(done, 0);
    return () => {
      gone = true;
    };
  }, [ready]);
  return ready;
}

/** Forgets that the page has painted (for tests). */
export function resetFirstPaintForTests(): void {
  painted = false;
}
