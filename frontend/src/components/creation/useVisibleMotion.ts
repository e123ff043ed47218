import { useEffect, useState, type RefObject } from "react";

/** True while the system asks for reduced motion; follows changes of the preference. */
export function useReducedMotion(): boolean {
  const query = () => (typeof window.matchMedia === "function" ? window.matchMedia("(prefers-reduced-motion: reduce)") : null);
  const [reduced, setReduced] = useState(() => !!query()?.matches);
  useEffect(() => {
    const q = query();
    if (!q) return;
    const onChange = () => setReduced(q.matches);
    q.addEventListener("change", onChange);
    return () => q.removeEventListener("change", onChange);
  }, []);
  return reduced;
}

/**
 * Plays the video only while it is on screen and motion is allowed; without
 * a visibility observer it stays still.
 */
export function usePlayWhileVisible(video: RefObject<HTMLVideoElement | null>, enabled = true) {
  const reduced = useReducedMotion();
  useEffect(() => {
    const el = video.current;
    if (!el) return;
    if (!enabled || reduced || typeof IntersectionObserver !== "function") {
      el.pause();
      return;
    }
    const observer = new IntersectionObserver((entries) => {
      const visible = entries.some((e) => e.isIntersecting);
      if (visible)
        el.play().catch(() => {}); // a refused play leaves it still
      else el.pause();
    });
    observer.observe(el);
    return () => {
      observer.disconnect();
      el.pause();
    };
  }, [video, enabled, reduced]);
}
