import type { LucideIcon } from "lucide-react";
import { useCallback, useEffect, useRef, type Ref } from "react";
import { appMediaUrl } from "../../lib/backend";
import { cx } from "../ui";
import { BANNER_MEDIA, type BannerKey, type BannerMedia } from "./bannerMedia";
import { useAfterFirstPaint } from "./useAfterFirstPaint";
import { usePlayWhileVisible } from "./useVisibleMotion";

/**
 * The 150 px strip at the top of a control column: the screen's banner
 * clip or picture under a dark gradient, with its title and icon. The clip
 * is muted and decorative and plays only while the strip is on screen.
 */
export function BannerStrip({
  title,
  Icon,
  banner,
  chip,
  className,
}: {
  title: string;
  Icon: LucideIcon;
  banner: BannerKey;
  /** A short tag after the title (the kind of render). */
  chip?: string;
  className?: string;
}) {
  const media = BANNER_MEDIA[banner];
  const video = useRef<HTMLVideoElement>(null);
  usePlayWhileVisible(video, media.kind === "video");

  return (
    <div
      data-testid="banner-strip"
      data-banner={banner}
      className={cx("relative flex h-[150px] shrink-0 items-end overflow-hidden rounded-xl bg-[var(--bg-stage)] p-4", className)}
    >
      <BannerMediaView
        media={media}
        videoRef={video}
        // The image banner is anchored at its top centre.
        className={cx("pointer-events-none absolute inset-0 h-full w-full object-cover", media.kind === "picture" && "object-top")}
      />
      <div className="absolute inset-0 bg-gradient-to-t from-black/80 via-black/30 to-transparent" aria-hidden="true" />
      <div className="relative flex items-center gap-2">
        <Icon size={18} />
        <span className="display-title text-lg">{title}</span>
        {chip ? <span className="rounded-full bg-black/60 px-2 py-0.5 font-mono text-[10px] text-white">{chip}</span> : null}
      </div>
    </div>
  );
}

/**
 * One banner medium as a muted, looping, decorative clip (its source set
 * once the page has painted), or as a still picture. While not `shown` it
 * has no source: a clip lets go of its player and decoded frames, a picture
 * of its decoded pixels.
 */
export function BannerMediaView({
  media,
  videoRef,
  className,
  shown = true,
}: {
  media: BannerMedia;
  videoRef?: Ref<HTMLVideoElement>;
  className: string;
  shown?: boolean;
}) {
  const painted = useAfterFirstPaint();
  const own = useRef<HTMLVideoElement | null>(null);
  const setVideo = useCallback(
    (el: HTMLVideoElement | null) => {
      own.current = el;
      if (typeof videoRef === "function") return videoRef(el);
      if (videoRef) videoRef.current = el;
    },
    [videoRef],
  );
  const source = painted && shown;
  const hadSource = useRef(false);
  useEffect(() => {
    if (source) hadSource.current = true;
    else if (hadSource.current) {
      hadSource.current = false;
      // Taking the attribute away keeps the loaded clip; a load without one drops it.
      own.current?.load();
    }
  }, [source]);
  return media.kind === "video" ? (
    <video
      ref={setVideo}
      src={source ? appMediaUrl(media.src) : undefined}
      muted
      loop
      playsInline
      preload="auto"
      aria-hidden="true"
      tabIndex={-1}
      className={className}
    />
  ) : (
    <img src={shown ? media.src : undefined} alt="" aria-hidden="true" className={className} />
  );
}
