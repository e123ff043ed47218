import { useTranslation } from "react-i18next";
import { Card } from "../../../components/creation";
import { InlineNote, SegmentedControl } from "../../../components/ui";
import * as M from "../studioModel";
import type { StudioCardProps } from "./formProps";

/**
 * Ideogram's size: an edit keeps its picture's own size (known once the
 * picture has loaded); otherwise an aspect and a detail level.
 */
export function IdeogramSizeCard({ form, update, editSize }: Omit<StudioCardProps, "mode"> & { editSize: M.Size | null }) {
  const { t } = useTranslation();
  return (
    <Card title={t("ideogram.sizeLabel")}>
      {M.ideogramKind(form.refs.length) === "edit" ? (
        <>
          <p className="text-xs text-[var(--text-secondary)]">
            {editSize ? t("ideogram.sizeLocked", { w: editSize[0], h: editSize[1] }) : t("ideogram.sizeLockedPending")}
          </p>
          {editSize && (editSize[0] * editSize[1]) / 1e6 > M.IDEOGRAM_LARGE_EDIT_MP ? (
            <InlineNote>{t("ideogram.largeEditWarn", { mp: ((editSize[0] * editSize[1]) / 1e6).toFixed(1) })}</InlineNote>
          ) : null}
        </>
      ) : (
        <>
          <SegmentedControl
            fullWidth
            ariaLabel={t("ideogram.aspectLabel")}
            value={form.ideoAspect}
            onChange={(ideoAspect) => update((f) => ({ ...f, ideoAspect }))}
            options={M.IDEOGRAM_ASPECTS.map((a) => ({ value: a, label: a }))}
          />
          <SegmentedControl
            fullWidth
            ariaLabel={t("ideogram.detailLabel")}
            value={form.ideoDetail}
            onChange={(ideoDetail) => update((f) => ({ ...f, ideoDetail }))}
            options={M.IDEOGRAM_DETAILS.map((d) => {
              const [w, h] = M.ideogramSize(form.ideoAspect, d);
              return {
                value: d,
                label: `${d.toUpperCase()} · ${w}×${h}`,
                title: t(d === "1k" ? "ideogram.timeNote1k" : "ideogram.timeNote2k"),
              };
            })}
          />
        </>
      )}
    </Card>
  );
}
