import { Maximize, Minus, Pause, Play, Plus, X } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { useTranslation } from "react-i18next";
import { clampPan, FIT_VIEW, fitFrame, MAX_ZOOM, mediaTime, zoomAbout, type View } from "./compareModel";
import { useWindowWidth } from "../useWindowWidth";
import { useModalLayer } from "../ui";

export interface CompareViewerProps {
  beforeSrc: string;
  afterSrc: string;
  isVideo: boolean;
  width: number;
  height: number;
  onClose: () => void;
}

type Gesture = { kind: "split" } | { kind: "pan"; startX: number; startY: number; panX: number; panY: number } | null;

const iconButton =
  "flex h-8 w-8 items-center justify-center rounded-lg text-[var(--text-secondary)] hover:bg-[var(--bg-hover)] disabled:opacity-40 disabled:pointer-events-none";

/** A full-window before/after viewer with a divider, zoom and pan, and linked videos. */
export function CompareViewer({ beforeSrc, afterSrc, isVideo, width, height, onClose }: CompareViewerProps) {
  const { t } = useTranslation();
  const wide = useWindowWidth() >= 1024;
  const stage = useRef<HTMLDivElement>(null);
  const frameEl = useRef<HTMLDivElement>(null);
  const before = useRef<HTMLVideoElement>(null);
  const after = useRef<HTMLVideoElement>(null);
  const gesture = useRef<Gesture>(null);
  const layer = useRef<HTMLDivElement>(null);
  useModalLayer(layer, onClose);
  const [stageSize, setStageSize] = useState({ w: 0, h: 0 });
  const [view, setView] = useState<View>(FIT_VIEW);
  const [split, setSplit] = useState(50);
  const [playing, setPlaying] = useState(false);
  const [time, setTime] = useState(0);
  const [duration, setDuration] = useState(0);

  const frame = fitFrame(stageSize.w, stageSize.h, width, height);

  useLayoutEffect(() => {
    const el = stage.current;
    if (!el) return;
    const measure = () => setStageSize({ w: el.clientWidth, h: el.clientHeight });
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const zoomTo = useCallback((z: number, cx = 0, cy = 0) => setView((v) => zoomAbout(v, z, cx, cy, frame.w, frame.h)), [frame.w, frame.h]);

  const togglePlay = useCallback(() => {
    const v = after.current;
    if (!v) return;
    if (v.paused) void v.play().catch(() => {});
    else v.pause();
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "+" || e.key === "=") setView((v) => zoomAbout(v, v.zoom * 1.25, 0, 0, frame.w, frame.h));
      else if (e.key === "-") setView((v) => zoomAbout(v, v.zoom / 1.25, 0, 0, frame.w, frame.h));
      else if (e.key === "0") setView(FIT_VIEW);
      else if (e.key === " " && isVideo) {
        e.preventDefault();
        togglePlay();
      } else return;
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [frame.w, frame.h, isVideo, togglePlay]);

  // The wheel zooms about the pointer and never scrolls the page (a passive
  // React listener cannot prevent that, hence the native one).
  useEffect(() => {
    const el = stage.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      const rect = el.getBoundingClientRect();
      const cx = e.clientX - rect.left - rect.width / 2;
      const cy = e.clientY - rect.top - rect.height / 2;
      setView((v) => zoomAbout(v, e.deltaY < 0 ? v.zoom * 1.2 : v.zoom / 1.2, cx, cy, frame.w, frame.h));
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    return () => el.removeEventListener("wheel", onWheel);
  }, [frame.w, frame.h]);

  // The length is shown as soon as the metadata is known: animation frames
  // may come slowly (a busy machine, a window in the background).
  const readLength = (e: { currentTarget: HTMLVideoElement }) => {
    const d = e.currentTarget.duration;
    setDuration(Number.isFinite(d) ? d : 0);
  };

  // The before video follows the after video once per animation frame.
  useEffect(() => {
    if (!isVideo) return;
    let id = 0;
    const follow = () => {
      const a = after.current;
      const b = before.current;
      if (a && b) {
        const tolerance = a.paused ? 0.001 : 0.06;
        if (Math.abs(a.currentTime - b.currentTime) > tolerance) b.currentTime = a.currentTime;
        if (a.paused && !b.paused) b.pause();
        else if (!a.paused && b.paused) void b.play().catch(() => {});
        setTime(a.currentTime);
        setPlaying(!a.paused);
        if (Number.isFinite(a.duration)) setDuration(a.duration);
      }
      id = requestAnimationFrame(follow);
    };
    id = requestAnimationFrame(follow);
    return () => cancelAnimationFrame(id);
  }, [isVideo, beforeSrc, afterSrc]);

  const splitAt = (clientX: number) => {
    const rect = frameEl.current?.getBoundingClientRect();
    if (!rect || rect.width <= 0) return;
    setSplit(Math.min(100, Math.max(0, ((clientX - rect.left) / rect.width) * 100)));
  };

  const onPointerDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    const onDivider = (e.target as HTMLElement).closest("[data-divider]") !== null;
    if (onDivider || view.zoom === 1) {
      gesture.current = { kind: "split" };
      splitAt(e.clientX);
    } else {
      gesture.current = { kind: "pan", startX: e.clientX, startY: e.clientY, panX: view.panX, panY: view.panY };
    }
    e.currentTarget.setPointerCapture?.(e.pointerId);
  };
  const onPointerMove = (e: ReactPointerEvent<HTMLDivElement>) => {
    const g = gesture.current;
    if (!g) return;
    if (g.kind === "split") splitAt(e.clientX);
    else
      setView((v) =>
        clampPan({ zoom: v.zoom, panX: g.panX + e.clientX - g.startX, panY: g.panY + e.clientY - g.startY }, frame.w, frame.h),
      );
  };
  const endGesture = () => {
    gesture.current = null;
  };

  const zoomPercent = Math.round(view.zoom * 100);
  const media = (src: string, which: "before" | "after") =>
    isVideo ? (
      <video
        ref={which === "before" ? before : after}
        src={src}
        muted={which === "before"}
        onLoadedMetadata={which === "after" ? readLength : undefined}
        onDurationChange={which === "after" ? readLength : undefined}
        loop
        playsInline
        preload="auto"
        className="pointer-events-none h-full w-full object-contain"
      />
    ) : (
      <img src={src} alt="" draggable={false} className="pointer-events-none h-full w-full object-contain select-none" />
    );

  const knob = 28 / view.zoom;
  return (
    <div
      ref={layer}
      role="dialog"
      aria-modal="true"
      aria-label={t("upscale.viewerTitle")}
      tabIndex={-1}
      className="fixed inset-0 z-50 flex flex-col bg-[var(--bg-canvas)] outline-none"
    >
      <div className="flex h-12 shrink-0 items-center gap-2 border-b border-[var(--border-subtle)] px-4">
        <span className="text-sm font-semibold">{t("upscale.viewerTitle")}</span>
        <span className="font-mono text-xs text-[var(--text-muted)]">{`${width}×${height}`}</span>
        <div className="flex-1" />
        <button
          type="button"
          className={iconButton}
          title={t("upscale.zoomOut")}
          aria-label={t("upscale.zoomOut")}
          disabled={view.zoom <= 1}
          onClick={() => zoomTo(view.zoom / 1.25)}
        >
          <Minus size={16} />
        </button>
        <span className="w-12 text-center font-mono text-xs tabular-nums" data-testid="compare-zoom">{`${zoomPercent}%`}</span>
        <button
          type="button"
          className={iconButton}
          title={t("upscale.zoomIn")}
          aria-label={t("upscale.zoomIn")}
          disabled={view.zoom >= MAX_ZOOM}
          onClick={() => zoomTo(view.zoom * 1.25)}
        >
          <Plus size={16} />
        </button>
        <button
          type="button"
          className={iconButton}
          title={t("upscale.zoomFit")}
          aria-label={t("upscale.zoomFit")}
          disabled={view.zoom === 1}
          onClick={() => setView(FIT_VIEW)}
        >
          <Maximize size={16} />
        </button>
        <span className="mx-1 h-5 w-px bg-[var(--border-subtle)]" aria-hidden="true" />
        <button
          type="button"
          className={iconButton}
          title={t("upscale.viewerClose")}
          aria-label={t("upscale.viewerClose")}
          onClick={onClose}
        >
          <X size={16} />
        </button>
      </div>
      <div
        ref={stage}
        data-testid="compare-stage"
        className="relative min-h-0 flex-1 overflow-hidden"
        style={{ cursor: view.zoom > 1 ? "grab" : "ew-resize" }}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={endGesture}
        onPointerCancel={endGesture}
      >
        <div
          ref={frameEl}
          className="absolute top-1/2 left-1/2 overflow-hidden rounded-md bg-black"
          style={{
            width: frame.w,
            height: frame.h,
            transform: `translate(-50%, -50%) translate(${view.panX}px, ${view.panY}px) scale(${view.zoom})`,
          }}
        >
          <div className="absolute inset-0">{media(afterSrc, "after")}</div>
          <div className="absolute inset-0" data-testid="compare-before" style={{ clipPath: `inset(0 ${100 - split}% 0 0)` }}>
            {media(beforeSrc, "before")}
          </div>
          <div
            data-divider
            className="absolute top-0 bottom-0 flex -translate-x-1/2 cursor-ew-resize justify-center"
            style={{ left: `${split}%`, width: 24 / view.zoom }}
          >
            <div className="h-full bg-white" style={{ width: 2 / view.zoom }} />
            <div
              className="absolute top-1/2 -translate-y-1/2 rounded-full border border-black/30 bg-white shadow"
              style={{ width: knob, height: knob }}
            />
          </div>
        </div>
        <span className="pointer-events-none absolute top-3 left-3 rounded bg-black/60 px-2 py-0.5 text-xs">{t("upscale.before")}</span>
        <span className="pointer-events-none absolute top-3 right-3 rounded bg-black/60 px-2 py-0.5 text-xs">{t("upscale.after")}</span>
      </div>
      <div className="flex h-12 shrink-0 items-center gap-3 border-t border-[var(--border-subtle)] px-4 text-xs text-[var(--text-secondary)]">
        {isVideo ? (
          <>
            <button
              type="button"
              className={iconButton}
              aria-label={t(playing ? "upscale.pause" : "upscale.play")}
              title={t(playing ? "upscale.pause" : "upscale.play")}
              onClick={togglePlay}
            >
              {playing ? <Pause size={16} /> : <Play size={16} />}
            </button>
            <input
              type="range"
              aria-label={t("upscale.seek")}
              min={0}
              max={duration || 0}
              step={0.01}
              value={Math.min(time, duration || 0)}
              onChange={(e) => {
                if (after.current) after.current.currentTime = Number(e.target.value);
                setTime(Number(e.target.value));
              }}
              className="min-w-0 flex-1"
            />
            <span className="font-mono tabular-nums">{`${mediaTime(time)} / ${mediaTime(duration)}`}</span>
          </>
        ) : (
          <div className="flex-1" />
        )}
        {wide ? <span className="text-[var(--text-muted)]">{t(view.zoom > 1 ? "upscale.hintZoomed" : "upscale.hintFit")}</span> : null}
      </div>
    </div>
  );
}
