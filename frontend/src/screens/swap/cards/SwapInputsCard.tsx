import { Plus } from "lucide-react";
import { useRef, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Card, RemoveButton } from "../../../components/creation";
import { DROP_RING, useFileDrop } from "../../../components/drop/useFileDrop";
import { useFrameWhenShown } from "../../../components/history/useFrameWhenShown";
import { Button, cx, InlineNote, LinkButton, SegmentedControl } from "../../../components/ui";
import { toAssetUrl } from "../../../lib/backend";
import { knownVideoSize } from "../../../lib/videoSize";
import { secondsText } from "../../avatar/avatarModel";
import { aspectForSize, clipMatchingVideo, MAX_CLIP_SECONDS, PREBLUR_CHOICES, type PreblurChoice, type SwapForm } from "../swapModel";

type Update = (fn: (f: SwapForm) => SwapForm) => void;

/** The finished guide for the current video and pre-blur choice, and whether the video box shows it. */
export interface GuideView {
  path: string | null;
  shown: boolean;
  toggle: () => void;
}

/**
 * The source video (or its guide) in its box: paused on its picture, playing
 * while the pointer is over it. Its picture comes back each time the box is
 * seen again, as the history's videos do (WebKitGTK drops a paused video's
 * frame while it is out of sight).
 */
function SourceVideo({ path, onSize }: { path: string; onSize: (video: HTMLVideoElement) => void }) {
  const ref = useRef<HTMLVideoElement>(null);
  useFrameWhenShown(ref);
  return (
    <video
      ref={ref}
      src={toAssetUrl(path)}
      muted
      loop
      playsInline
      preload="metadata"
      data-testid="swap-source-video"
      className="h-full w-full object-contain"
      onLoadedMetadata={(e) => onSize(e.currentTarget)}
      onResize={(e) => onSize(e.currentTarget)}
      onMouseEnter={(e) => void e.currentTarget.play().catch(() => {})}
      onMouseLeave={(e) => e.currentTarget.pause()}
    />
  );
}

/** One of the two input boxes: its tag, its action and the picture or video under them. */
function InputBox({
  tag,
  action,
  testId,
  drop,
  children,
  footer,
}: {
  tag: string;
  action?: ReactNode;
  testId: string;
  drop: ReturnType<typeof useFileDrop>;
  children: ReactNode;
  footer?: ReactNode;
}) {
  return (
    <div
      {...drop.dropProps}
      data-testid={testId}
      className={cx("flex min-w-0 flex-col gap-1.5 rounded-lg border border-[var(--border-subtle)] p-2", drop.isOver && DROP_RING)}
    >
      <div className="flex min-h-5 items-center justify-between gap-1 text-[11px]">
        <span className="font-mono text-[var(--text-muted)]">{tag}</span>
        {action}
      </div>
      <div className="group relative flex h-36 items-center justify-center overflow-hidden rounded-md bg-[var(--bg-stage)]">{children}</div>
      {footer}
    </div>
  );
}

/** The source video (<Video 1>), the character (<Picture 1>) and extras, and the pre-blur choice. */
export function SwapInputsCard({
  form,
  update,
  probing,
  guide,
  pickVideo,
  pickImage,
  onVideo,
  onCharacters,
  onPreblur,
}: {
  form: SwapForm;
  update: Update;
  probing: boolean;
  guide: GuideView;
  pickVideo: () => Promise<string | null>;
  pickImage: () => Promise<string | null>;
  onVideo: (path: string | null) => void;
  onCharacters: (paths: string[]) => void;
  onPreblur: (choice: PreblurChoice) => void;
}) {
  const { t } = useTranslation();
  const videoDrop = useFileDrop({ accept: ["video"], max: 1, onFiles: (paths) => paths[0] && onVideo(paths[0]) });
  const charDrop = useFileDrop({ accept: ["image"], onFiles: onCharacters });
  const extrasDrop = useFileDrop({ accept: ["image"], onFiles: (paths) => update((f) => ({ ...f, extras: [...f.extras, ...paths] })) });
  const takeAspect = (video: HTMLVideoElement) => {
    const size = knownVideoSize(video);
    if (size) update((f) => ({ ...f, aspect: aspectForSize(size.width, size.height) }));
  };
  const pick = (open: () => Promise<string | null>, take: (path: string) => void) => async () => {
    const path = await open().catch(() => null);
    if (path) take(path);
  };
  const chooseVideo = pick(pickVideo, onVideo);
  const chooseCharacter = pick(pickImage, (character) => update((f) => ({ ...f, character })));
  const shownVideo = guide.shown && guide.path ? guide.path : form.video;

  let footer: ReactNode = null;
  if (form.video && probing) footer = <span className="font-mono text-[11px] text-[var(--text-muted)]">...</span>;
  else if (form.video && form.videoLength !== null) {
    const length = form.videoLength;
    footer = (
      <button
        type="button"
        title={t("swap.matchVideoBtn")}
        data-testid="swap-video-length"
        onClick={() => update((f) => ({ ...f, seconds: clipMatchingVideo(length) ?? f.seconds }))}
        className="self-start rounded px-1 font-mono text-[11px] text-[var(--text-secondary)] hover:bg-[var(--bg-hover)]"
      >
        {secondsText(length)}
      </button>
    );
  }

  return (
    <Card>
      <div className="grid grid-cols-2 gap-2">
        <InputBox
          tag="<Video 1>"
          testId="swap-video-box"
          drop={videoDrop}
          action={form.video ? <LinkButton onClick={() => void chooseVideo()}>{t("swap.replaceVideo")}</LinkButton> : undefined}
          footer={footer}
        >
          {form.video ? (
            <>
              <SourceVideo key={shownVideo} path={shownVideo!} onSize={takeAspect} />
              <RemoveButton label={t("swap.removeVideo")} onClick={() => onVideo(null)} />
              {guide.path ? (
                <button
                  type="button"
                  aria-pressed={guide.shown}
                  onClick={guide.toggle}
                  className="absolute bottom-1 left-1 rounded bg-black/70 px-1.5 font-mono text-[10px] text-white"
                >
                  {t(guide.shown ? "swap.guideShown" : "swap.sourceShown")}
                </button>
              ) : null}
            </>
          ) : (
            <Button size="xs" onClick={() => void chooseVideo()}>
              {t("swap.pickVideo")}
            </Button>
          )}
        </InputBox>
        <InputBox
          tag="<Picture 1>"
          testId="swap-character-box"
          drop={charDrop}
          action={form.character ? <LinkButton onClick={() => void chooseCharacter()}>{t("swap.replaceChar")}</LinkButton> : undefined}
        >
          {form.character ? (
            <>
              <img src={toAssetUrl(form.character)} alt="" className="h-full w-full object-contain" />
              <RemoveButton label={t("studio.remove")} onClick={() => update((f) => ({ ...f, character: null }))} />
            </>
          ) : (
            <Button size="xs" onClick={() => void chooseCharacter()}>
              {t("swap.pickChar")}
            </Button>
          )}
        </InputBox>
      </div>
      {form.videoLength !== null && form.videoLength > MAX_CLIP_SECONDS ? <InlineNote>{t("swap.videoClippedHint")}</InlineNote> : null}
      {form.character ? (
        <div {...extrasDrop.dropProps} className={cx("space-y-1.5 rounded-lg", extrasDrop.isOver && DROP_RING)}>
          <div className="flex items-center justify-between text-xs text-[var(--text-secondary)]">
            <span>{t("swap.extraChars")}</span>
            <Button size="xs" onClick={() => void pick(pickImage, (path) => update((f) => ({ ...f, extras: [...f.extras, path] })))()}>
              <Plus size={12} />
              {t("swap.addExtra")}
            </Button>
          </div>
          {form.extras.length > 0 ? (
            <div className="grid grid-cols-4 gap-1.5">
              {form.extras.map((path, i) => (
                <div key={`${path}-${i}`} className="group relative aspect-square overflow-hidden rounded-md bg-[var(--bg-stage)]">
                  <img src={toAssetUrl(path)} alt="" className="h-full w-full object-cover" />
                  <span className="absolute top-0.5 left-0.5 rounded bg-black/70 px-1 font-mono text-[10px]">{`P${i + 2}`}</span>
                  <RemoveButton
                    label={t("studio.remove")}
                    onClick={() => update((f) => ({ ...f, extras: f.extras.filter((_, j) => j !== i) }))}
                  />
                </div>
              ))}
            </div>
          ) : null}
        </div>
      ) : null}
      <div className="space-y-1.5 pt-1" data-testid="swap-preblur">
        <div className="flex items-center justify-between text-xs">
          <span className="text-[var(--text-secondary)]">{t("swap.preblurLabel")}</span>
          {guide.path ? <span className="text-[11px] text-[var(--status-ok)]">{t("swap.preblurCached")}</span> : null}
        </div>
        <SegmentedControl
          fullWidth
          ariaLabel={t("swap.preblurLabel")}
          value={form.preblur}
          onChange={onPreblur}
          options={PREBLUR_CHOICES.map((c) => ({ value: c.id, label: t(c.label) }))}
        />
        <p className="text-[11px] text-[var(--text-muted)]">{t("swap.preblurHint")}</p>
      </div>
    </Card>
  );
}
