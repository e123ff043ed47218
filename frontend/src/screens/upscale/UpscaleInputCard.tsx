import { Upload } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Card, RemoveButton } from "../../components/creation";
import { DROP_RING, useFileDrop } from "../../components/drop/useFileDrop";
import { isVideoPath } from "../../components/history/historyModel";
import { cx, LinkButton } from "../../components/ui";
import * as backend from "../../lib/backend";
import { knownVideoSize } from "../../lib/videoSize";

export type MediaSize = { width: number; height: number };

/** The one video or picture to upscale: chosen, dropped, previewed, removed. */
export function UpscaleInputCard({
  input,
  onInput,
  onSize,
}: {
  input: string | null;
  onInput: (path: string | null) => void;
  onSize: (size: MediaSize) => void;
}) {
  const { t } = useTranslation();
  const drop = useFileDrop({ accept: ["image", "video"], max: 1, onFiles: (paths) => onInput(paths[0]) });
  const pick = async () => {
    const path = await backend.pickUpscaleFile();
    if (path) onInput(path);
  };
  const src = backend.toAssetUrl(input);
  const reportVideoSize = (video: HTMLVideoElement) => {
    const size = knownVideoSize(video);
    if (size) onSize(size);
  };
  return (
    <div {...drop.dropProps} className={cx("rounded-xl", drop.isOver && DROP_RING)}>
      <Card
        title={t("upscale.inputLabel")}
        action={input ? <LinkButton onClick={() => void pick()}>{t("upscale.changeFile")}</LinkButton> : undefined}
      >
        {input ? (
          <div className="group relative flex max-h-[300px] justify-center overflow-hidden rounded-lg bg-black">
            {isVideoPath(input) ? (
              <video
                key={src}
                src={src}
                muted
                loop
                autoPlay
                playsInline
                data-testid="upscale-input-preview"
                className="max-h-[300px] w-full object-contain"
                onLoadedMetadata={(e) => reportVideoSize(e.currentTarget)}
                onResize={(e) => reportVideoSize(e.currentTarget)}
              />
            ) : (
              <img
                key={src}
                src={src}
                alt=""
                data-testid="upscale-input-preview"
                className="max-h-[300px] w-full object-contain"
                onLoad={(e) => onSize({ width: e.currentTarget.naturalWidth, height: e.currentTarget.naturalHeight })}
              />
            )}
            <RemoveButton label={t("upscale.removeInput")} onClick={() => onInput(null)} />
          </div>
        ) : (
          <button
            type="button"
            onClick={() => void pick()}
            className="flex h-28 w-full flex-col items-center justify-center gap-1.5 rounded-lg border border-dashed border-[var(--border-strong)] text-xs text-[var(--text-secondary)] hover:bg-[var(--bg-hover)]"
          >
            <Upload size={16} />
            {t("upscale.pickFile")}
            <span className="text-[11px] text-[var(--text-muted)]">{t("fileDrop.hint")}</span>
          </button>
        )}
      </Card>
    </div>
  );
}
