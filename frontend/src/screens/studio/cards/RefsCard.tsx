import { Film, Plus } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Card, RemoveButton } from "../../../components/creation";
import { DROP_RING, useFileDrop } from "../../../components/drop/useFileDrop";
import { cx, FormRow, InlineNote, ToggleSwitch } from "../../../components/ui";
import * as backend from "../../../lib/backend";
import * as M from "../studioModel";
import type { StudioCardProps } from "./formProps";

/**
 * The reference pictures (and, on Ref2VA, clips): a drop zone with a grid of
 * tiles; in Ideogram mode also the edit's keep-background switch or the
 * combine note.
 */
export function RefsCard({ mode, form, update, onAdd }: StudioCardProps & { onAdd: (paths: string[]) => void }) {
  const { t } = useTranslation();
  const drop = useFileDrop({ accept: mode === "ref2va" ? ["image", "video"] : ["image"], onFiles: onAdd });
  const image = M.isImageMode(mode);
  const ideogram = M.isIdeogram(mode, form);
  const ideoKind = M.ideogramKind(form.refs.length);

  const pickRef = async () => {
    const path = await backend.pickMediaFile(mode === "ref2va");
    if (path) onAdd([path]);
  };

  return (
    <div {...drop.dropProps} className={cx("rounded-xl", drop.isOver && DROP_RING)}>
      <Card title={t(ideogram ? "ideogram.refsLabel" : image ? "studio.refsLabelImage" : "studio.refsLabel")}>
        {form.refs.length === 0 ? (
          <button
            type="button"
            onClick={() => void pickRef()}
            className="flex h-16 w-full items-center justify-center gap-1.5 rounded-lg border border-dashed border-[var(--border-strong)] text-xs text-[var(--text-secondary)] hover:bg-[var(--bg-hover)]"
          >
            <Plus size={14} />
            {`${t("studio.addRef")} · ${t("fileDrop.hint")}`}
          </button>
        ) : (
          <div className="grid grid-cols-3 gap-2">
            {form.refs.map((ref, i) => (
              <div key={`${ref}-${i}`} className="group relative aspect-square overflow-hidden rounded-lg bg-[var(--bg-canvas)]">
                {M.isVideoTile(ref) ? (
                  <div className="flex h-full flex-col items-center justify-center gap-1 p-1 text-center text-[10px] break-all text-[var(--text-secondary)]">
                    <Film size={16} />
                    {M.fileName(ref)}
                  </div>
                ) : (
                  <img src={backend.toAssetUrl(ref)} alt="" className="h-full w-full object-cover" />
                )}
                <span className="absolute bottom-1 left-1 rounded bg-black/70 px-1 font-mono text-[10px]">
                  {M.refBadge(ideogram, ref, i)}
                </span>
                <RemoveButton
                  label={t("studio.remove")}
                  onClick={() => update((f) => ({ ...f, refs: f.refs.filter((_, k) => k !== i) }))}
                />
              </div>
            ))}
            {!(ideogram && form.refs.length >= M.IDEOGRAM_MAX_REFS) ? (
              <button
                type="button"
                aria-label={t("studio.addRef")}
                title={t("studio.addRef")}
                onClick={() => void pickRef()}
                className="flex aspect-square items-center justify-center rounded-lg border border-dashed border-[var(--border-strong)] text-[var(--text-secondary)] hover:bg-[var(--bg-hover)]"
              >
                <Plus size={16} />
              </button>
            ) : null}
          </div>
        )}
        {ideogram && ideoKind === "edit" ? (
          <FormRow label={t("ideogram.keepBackground")} fit>
            <ToggleSwitch
              label={t("ideogram.keepBackground")}
              checked={form.keepBackground}
              onChange={(keepBackground) => update((f) => ({ ...f, keepBackground }))}
            />
          </FormRow>
        ) : null}
        {ideogram && ideoKind === "edit" ? (
          <InlineNote tone="muted">{t(form.keepBackground ? "ideogram.keepBackgroundOn" : "ideogram.keepBackgroundOff")}</InlineNote>
        ) : null}
        {ideogram && ideoKind === "combine" ? <InlineNote tone="muted">{t("ideogram.combineNote")}</InlineNote> : null}
      </Card>
    </div>
  );
}
