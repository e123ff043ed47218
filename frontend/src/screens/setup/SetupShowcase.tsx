import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { BANNER_MEDIA, BannerMediaView, useReducedMotion, type BannerKey } from "../../components/creation";
import { cx } from "../../components/ui";

const ITEMS: { key: BannerKey; whole: boolean }[] = [
  { key: "ref2va", whole: false },
  { key: "fl2va", whole: false },
  { key: "image", whole: false },
  { key: "avatar", whole: false },
  { key: "swap", whole: true },
  { key: "upscale", whole: true },
];
const DWELL_MS = 6_000;
/** The cross-fade's length (the items' duration-700). */
const FADE_MS = 700;

/** What the studio makes: one banner at a time, cross-fading, moving on every six seconds. */
export function SetupShowcase() {
  const { t } = useTranslation();
  const reduced = useReducedMotion();
  const [current, setCurrent] = useState(0);
  // The item fading out; only it and the current one hold their media.
  const [leaving, setLeaving] = useState<number | null>(null);
  const videos = useRef<(HTMLVideoElement | null)[]>([]);
  const show = (next: number) => {
    if (next === current) return;
    setLeaving(current);
    setCurrent(next);
  };

  useEffect(() => {
    if (leaving === null) return;
    const timer = setTimeout(() => setLeaving(null), FADE_MS);
    return () => clearTimeout(timer);
  }, [leaving]);

  // Six seconds after an item comes up (also after a pick) the next one follows.
  useEffect(() => {
    if (reduced) return;
    const timer = setTimeout(() => {
      setLeaving(current);
      setCurrent((current + 1) % ITEMS.length);
    }, DWELL_MS);
    return () => clearTimeout(timer);
  }, [current, reduced]);

  useEffect(() => {
    videos.current.forEach((video, i) => {
      if (!video) return;
      if (i === current && !reduced) {
        video.currentTime = 0;
        video.play().catch(() => {}); // a refused play leaves it still
      } else {
        video.pause();
      }
    });
  }, [current, reduced]);

  const item = ITEMS[current];
  return (
    <aside className="panel-card w-[420px] shrink-0 space-y-3 p-4" data-testid="setup-showcase" data-current={item.key}>
      <h3 className="display-title text-sm">{t("setup.showcase.title")}</h3>
      <div className="relative aspect-video overflow-hidden rounded-xl bg-[var(--bg-stage)]">
        {ITEMS.map(({ key, whole }, i) => {
          const media = BANNER_MEDIA[key];
          const className = cx(
            "absolute inset-0 h-full w-full transition-opacity duration-700",
            whole ? "object-contain" : "object-cover",
            i === current ? "opacity-100" : "opacity-0",
          );
          return (
            <BannerMediaView
              key={key}
              media={media}
              videoRef={(el) => {
                videos.current[i] = el;
              }}
              className={className}
              shown={i === current || i === leaving}
            />
          );
        })}
      </div>
      <div>
        <div className="text-[13px] font-semibold">{t(`nav.${item.key}`)}</div>
        <div className="text-xs text-[var(--text-secondary)]">{t(`setup.showcase.${item.key}`)}</div>
      </div>
      <div className="flex justify-center gap-1.5">
        {ITEMS.map(({ key }, i) => (
          <button
            key={key}
            type="button"
            aria-label={t(`nav.${key}`)}
            aria-current={i === current ? "true" : undefined}
            onClick={() => show(i)}
            className={cx(
              "h-1.5 rounded-full transition-all",
              i === current ? "w-5 bg-[var(--accent)]" : "w-1.5 bg-[var(--border-strong)]",
            )}
          />
        ))}
      </div>
    </aside>
  );
}
