import { Pause, Play, Volume2, VolumeX } from "lucide-react";
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type CSSProperties,
  type KeyboardEvent,
  type PointerEvent as ReactPointerEvent,
} from "react";
import { useTranslation } from "react-i18next";
import {
  clampDivider,
  clockText,
  DIVIDER_STEP,
  dividerFromPointer,
  modeInEffect,
  mutedPair,
  originalTarget,
  PANE_GAP,
  SEEK_STEP,
  seekBar,
  splitLabels,
  swapLayout,
  syncJump,
  type SwapCompareMode,
} from "./swapCompareModel";

export interface SwapCompareViewerProps {
  originalSrc: string | null;
  resultSrc: string;
  mode: SwapCompareMode;
  width: number;
  height: number;
  beforeLabel: string;
  afterLabel: string;
}

const LABEL = "pointer-events-none absolute top-2 z-30 rounded bg-black/70 px-1.5 py-0.5 text-[10px] font-semibold text-white";
const ICON_BUTTON = "flex h-8 w-8 shrink-0 items-center justify-center rounded-lg text-[var(--text-secondary)] hover:bg-[var(--bg-hover)]";

const hasMetadata = (v: HTMLVideoElement | null): v is HTMLVideoElement => !!v && v.readyState >= 1;
const play = (v: HTMLVideoElement | null) => void v?.play()?.catch(() => {});

/**
 * A finished swap beside, over or instead of its source video. The result
 * is the clock: the original follows it, held short of its own end, and the
 * pair loops when the result ends. Both videos stay mounted in one stage
 * whatever the mode, so changing the mode never interrupts playback.
 */
export function SwapCompareViewer({ originalSrc, resultSrc, mode, width, height, beforeLabel, afterLabel }: SwapCompareViewerProps) {
  const { t } = useTranslation();
  const area = useRef<HTMLDivElement>(null);
  const original = useRef<HTMLVideoElement>(null);
  const result = useRef<HTMLVideoElement>(null);
  const [size, setSize] = useState({ w: 0, h: 0 });
  const [divider, setDivider] = useState(50);
  const [dragging, setDragging] = useState(false);
  const [playing, setPlaying] = useState(false);
  const [muted, setMuted] = useState(false);
  const [time, setTime] = useState(0);
  const [duration, setDuration] = useState(0);

  const shownMode = modeInEffect(mode, !!originalSrc);
  const layout = swapLayout(shownMode, width, height, size.w, size.h);
  const sound = mutedPair(shownMode, muted);

  useLayoutEffect(() => {
    const el = area.current;
    if (!el) return;
    const measure = () => setSize({ w: el.clientWidth, h: el.clientHeight });
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  // A new pair starts from the top and plays by itself; a refused play
  // request ("pause" never comes then) puts the button back to Play.
  useEffect(() => {
    setTime(0);
    setDuration(0);
    setPlaying(true);
    const r = result.current;
    r?.play()?.catch(() => setPlaying(!r.paused));
  }, [originalSrc, resultSrc]);

  useEffect(() => {
    if (original.current) original.current.muted = sound.original;
    if (result.current) result.current.muted = sound.result;
  }, [sound.original, sound.result, originalSrc, resultSrc]);

  const sync = useCallback((at: number, force: boolean) => {
    const o = original.current;
    if (!hasMetadata(o)) return;
    const jump = syncJump(at, o.currentTime, o.duration, force);
    if (jump !== null) o.currentTime = jump;
  }, []);

  const onClock = () => {
    const r = result.current;
    if (!r) return;
    setTime(r.currentTime);
    if (Number.isFinite(r.duration) && r.duration > 0) setDuration(r.duration);
    sync(r.currentTime, false);
  };

  const togglePlay = () => {
    const r = result.current;
    if (!r) return;
    if (r.paused) {
      setPlaying(true);
      play(r);
      sync(r.currentTime, true);
      play(original.current);
    } else {
      setPlaying(false);
      r.pause();
      original.current?.pause();
    }
  };

  const seek = (value: number) => {
    setTime(value);
    if (result.current) result.current.currentTime = value;
    const o = original.current;
    if (hasMetadata(o)) o.currentTime = originalTarget(value, o.duration);
  };

  const dividerAt = (e: ReactPointerEvent<HTMLDivElement>) => {
    const rect = e.currentTarget.getBoundingClientRect();
    return dividerFromPointer(e.clientX, rect.left, rect.width);
  };
  const onPointerDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (shownMode !== "split") return;
    e.currentTarget.setPointerCapture?.(e.pointerId);
    setDragging(true);
    setDivider(dividerAt(e));
  };
  const onPointerMove = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (dragging) setDivider(dividerAt(e));
  };
  const endDrag = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (!dragging) return;
    setDragging(false);
    if (e.currentTarget.hasPointerCapture?.(e.pointerId)) e.currentTarget.releasePointerCapture(e.pointerId);
  };
  const onDividerKey = (e: KeyboardEvent<HTMLDivElement>) => {
    const step = e.key === "ArrowLeft" ? -DIVIDER_STEP : e.key === "ArrowRight" ? DIVIDER_STEP : 0;
    if (step === 0) return;
    e.preventDefault();
    setDivider((d) => clampDivider(d + step));
  };

  const pane = { width: layout.paneWidth, height: layout.paneHeight };
  const sideBySide = shownMode === "side-by-side";
  // Where each video sits in the stage, and which one is on top.
  const placed = (which: "original" | "result"): CSSProperties => {
    const left = sideBySide && which === "result" ? layout.paneWidth + PANE_GAP : 0;
    const shown = sideBySide || shownMode === "split" || (shownMode === "original") === (which === "original");
    const onTop = shownMode === "split" ? which === "original" : shown;
    return {
      ...pane,
      left,
      opacity: shown ? 1 : 0,
      zIndex: onTop ? 20 : 10,
      pointerEvents: shown ? undefined : "none",
      clipPath: shownMode === "split" && which === "original" ? `inset(0 ${100 - divider}% 0 0)` : undefined,
    };
  };
  const labels = splitLabels(divider);
  const bar = seekBar(time, duration);

  return (
    <div className="flex flex-col gap-2" data-testid="swap-compare-viewer" data-mode={shownMode}>
      <div ref={area} className="flex h-[min(60vh,620px)] min-h-[260px] items-center justify-center overflow-hidden rounded-lg bg-black">
        <div
          className="relative shrink-0 select-none"
          style={{ width: layout.stageWidth, height: layout.paneHeight, cursor: shownMode === "split" ? "ew-resize" : "pointer" }}
          onClick={shownMode === "split" ? undefined : togglePlay}
          onPointerDown={onPointerDown}
          onPointerMove={onPointerMove}
          onPointerUp={endDrag}
          onPointerCancel={endDrag}
          data-testid="swap-compare-stage"
        >
          {originalSrc ? (
            <video
              key={originalSrc}
              ref={original}
              src={originalSrc}
              playsInline
              preload="auto"
              muted={sound.original}
              data-testid="swap-compare-original"
              className="absolute top-0 bg-black object-contain"
              style={placed("original")}
              onLoadedData={(e) => {
                const r = result.current;
                const o = e.currentTarget;
                o.currentTime = originalTarget(r?.currentTime ?? 0, o.duration);
                if (r && !r.paused) play(o);
              }}
            />
          ) : null}
          <video
            key={resultSrc}
            ref={result}
            src={resultSrc}
            playsInline
            preload="auto"
            muted={sound.result}
            data-testid="swap-compare-result"
            className="absolute top-0 bg-black object-contain"
            style={placed("result")}
            onLoadedMetadata={onClock}
            onTimeUpdate={onClock}
            onPlay={(e) => {
              setPlaying(true);
              sync(e.currentTarget.currentTime, false);
              play(original.current);
            }}
            onPause={() => {
              setPlaying(false);
              original.current?.pause();
            }}
            onEnded={(e) => {
              const r = e.currentTarget;
              r.currentTime = 0;
              if (original.current) original.current.currentTime = 0;
              play(r);
              play(original.current);
            }}
          />
          {sideBySide ? (
            <>
              <span className={LABEL} style={{ left: 8 }}>
                {beforeLabel}
              </span>
              <span className={LABEL} style={{ left: layout.paneWidth + PANE_GAP + 8 }}>
                {afterLabel}
              </span>
            </>
          ) : null}
          {shownMode === "split" ? (
            <>
              {labels.before ? (
                <span className={LABEL} style={{ left: 8 }}>
                  {beforeLabel}
                </span>
              ) : null}
              {labels.after ? (
                <span className={LABEL} style={{ right: 8 }}>
                  {afterLabel}
                </span>
              ) : null}
              <div
                role="slider"
                tabIndex={0}
                aria-label={t("swap.compareDivider")}
                aria-valuemin={0}
                aria-valuemax={100}
                aria-valuenow={Math.round(divider)}
                onKeyDown={onDividerKey}
                className="absolute top-0 bottom-0 z-30 w-0.5 -translate-x-1/2 bg-white/90 outline-none focus-visible:ring-2 focus-visible:ring-[var(--accent)]"
                style={{ left: `${divider}%` }}
              >
                <span className="absolute top-1/2 left-1/2 h-7 w-7 -translate-x-1/2 -translate-y-1/2 rounded-full border-2 border-white bg-black/60" />
              </div>
            </>
          ) : null}
          {shownMode === "swapped" ? (
            <span className={LABEL} style={{ left: 8 }}>
              {afterLabel}
            </span>
          ) : null}
          {shownMode === "original" ? (
            <span className={LABEL} style={{ left: 8 }}>
              {beforeLabel}
            </span>
          ) : null}
        </div>
      </div>
      <div className="flex items-center gap-2 text-[11px]">
        <button
          type="button"
          className={ICON_BUTTON}
          title={playing ? t("upscale.pause") : t("upscale.play")}
          aria-label={playing ? t("upscale.pause") : t("upscale.play")}
          onClick={togglePlay}
        >
          {playing ? <Pause size={14} /> : <Play size={14} />}
        </button>
        <span className="font-mono tabular-nums" data-testid="swap-compare-time">
          {clockText(time)}
        </span>
        <div className="relative h-1.5 min-w-0 flex-1 rounded-full bg-[var(--bg-active)]">
          <div className="h-full rounded-full bg-[var(--accent)]" style={{ width: `${bar.filled}%` }} />
          <input
            type="range"
            aria-label={t("swap.compareSeek")}
            min={0}
            max={bar.max}
            step={SEEK_STEP}
            value={bar.value}
            onChange={(e) => seek(Number(e.target.value))}
            className="absolute inset-x-0 -top-1.5 h-4 w-full cursor-pointer opacity-0"
          />
        </div>
        <span className="font-mono tabular-nums text-[var(--text-muted)]">{clockText(duration)}</span>
        <button
          type="button"
          className={ICON_BUTTON}
          title={t(muted ? "swap.unmute" : "swap.mute")}
          aria-label={t(muted ? "swap.unmute" : "swap.mute")}
          onClick={() => setMuted((m) => !m)}
        >
          {muted ? <VolumeX size={14} /> : <Volume2 size={14} />}
        </button>
      </div>
    </div>
  );
}
