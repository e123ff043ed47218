import { FolderInput } from "lucide-react";
import { useTranslation } from "react-i18next";
import { formatBytes } from "../../lib/format";
import { useAppActions, useAppStore } from "../../store/useAppStore";
import { Button } from "../ui";

const ACTIVE = new Set(["preparing", "copying", "finishing"]);

/** Model files an earlier move left in the old folder: merge them in, or delete them. */
export function StrandedCard() {
  const { t } = useTranslation();
  const { mergeStranded, deleteStranded } = useAppActions();
  const stranded = useAppStore((s) => s.stranded);
  const moving = useAppStore((s) => !!s.relocation && ACTIVE.has(s.relocation.phase));
  if (!stranded) return null;
  const size = formatBytes(stranded.totalBytes);
  const remove = () => {
    if (window.confirm(t("modelsMove.strandedConfirmDelete", { dir: stranded.dir, size }))) void deleteStranded();
  };
  return (
    <div
      data-testid="stranded-card"
      className="space-y-2 rounded-xl border border-[color-mix(in_srgb,var(--status-warn)_40%,transparent)] p-3 text-xs"
    >
      <div className="flex items-start gap-2">
        <FolderInput size={16} className="mt-0.5 shrink-0 text-[var(--status-warn)]" />
        <p className="min-w-0 flex-1 break-words">
          {t("modelsMove.strandedFound", { dir: stranded.dir, size })}
          {/* Nothing duplicated: no line saying so. */}
          {stranded.duplicateBytes > 0 ? (
            <span className="text-[var(--text-muted)]">
              {" "}
              {t("modelsMove.strandedReclaimable", { size: formatBytes(stranded.duplicateBytes) })}
            </span>
          ) : null}
        </p>
      </div>
      <div className="flex justify-end gap-2">
        {stranded.mergeable ? (
          <Button size="xs" variant="primary" disabled={moving} onClick={() => void mergeStranded()}>
            {t("modelsMove.strandedMerge")}
          </Button>
        ) : null}
        <Button size="xs" variant="danger" disabled={moving} onClick={remove}>
          {t("modelsMove.strandedDelete")}
        </Button>
      </div>
      {stranded.conflicts.length > 0 ? (
        <p className="break-words text-[var(--status-warn)]">
          {t("modelsMove.strandedConflicts", { files: stranded.conflicts.join(", ") })}
        </p>
      ) : null}
    </div>
  );
}
