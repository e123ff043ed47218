import { Plus } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Card, RemoveButton } from "../../../components/creation";
import { DROP_RING, useFileDrop } from "../../../components/drop/useFileDrop";
import { cx } from "../../../components/ui";
import * as backend from "../../../lib/backend";
import type { StudioCardProps } from "./formProps";

type Keyframe = "firstFrame" | "lastFrame";

/** One keyframe: a drop zone for one picture, a picker button while empty. */
function KeyframeTile({ which, form, update }: Omit<StudioCardProps, "mode"> & { which: Keyframe }) {
  const { t } = useTranslation();
  const drop = useFileDrop({ accept: ["image"], max: 1, onFiles: (p) => update((f) => ({ ...f, [which]: p[0] })) });
  const path = form[which];
  const label = t(which === "firstFrame" ? "studio.firstFrame" : "studio.lastFrame");
  const pick = async () => {
    const picked = await backend.pickMediaFile(false);
    if (picked) update((f) => ({ ...f, [which]: picked }));
  };
  return (
    <div {...drop.dropProps} className={cx("group relative aspect-square overflow-hidden rounded-lg", drop.isOver && DROP_RING)}>
      {path ? (
        <>
          <img src={backend.toAssetUrl(path)} alt={label} className="h-full w-full object-cover" />
          <span className="absolute bottom-1 left-1 rounded bg-black/70 px-1.5 text-[10px]">{label}</span>
          <RemoveButton label={t("studio.remove")} onClick={() => update((f) => ({ ...f, [which]: null }))} />
        </>
      ) : (
        <button
          type="button"
          onClick={() => void pick()}
          className="flex h-full w-full flex-col items-center justify-center gap-1 border border-dashed border-[var(--border-strong)] text-xs text-[var(--text-secondary)] hover:bg-[var(--bg-hover)]"
        >
          <Plus size={16} />
          {label}
        </button>
      )}
    </div>
  );
}

/** FL2VA's first and last frame. */
export function KeyframesCard({ form, update }: Omit<StudioCardProps, "mode">) {
  const { t } = useTranslation();
  return (
    <Card title={t("studio.keyframes")}>
      <div className="grid grid-cols-2 gap-2">
        <KeyframeTile which="firstFrame" form={form} update={update} />
        <KeyframeTile which="lastFrame" form={form} update={update} />
      </div>
    </Card>
  );
}
