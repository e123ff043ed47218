// The models-folder dialog at the root of the page: the progress of a running
// move or merge, otherwise the plan waiting for the user's word.
import { AlertTriangle, Loader2 } from "lucide-react";
import { useTranslation } from "react-i18next";
import { formatBytes, percentOf } from "../../lib/format";
import type { ModelsMoveProgress, RelocationPlan } from "../../lib/types";
import { useAppActions, useAppStore } from "../../store/useAppStore";
import { Button, ModalFrame } from "../ui";
import { blockerLines, copyTimeEstimate } from "./moveModel";

const ACTIVE = new Set(["preparing", "copying", "finishing"]);
const CANCELLABLE = new Set(["preparing", "copying"]);

export function ModelsMoveDialog() {
  const relocation = useAppStore((s) => s.relocation);
  const pendingMove = useAppStore((s) => s.pendingMove);
  if (relocation && ACTIVE.has(relocation.phase)) return <MoveProgressDialog progress={relocation} />;
  if (pendingMove) return <MovePlanDialog plan={pendingMove} />;
  return null;
}

function PathList({ title, paths }: { title: string; paths: string[] | undefined }) {
  if (!paths || paths.length === 0) return null;
  return (
    <div className="space-y-1">
      <p className="text-[var(--status-warn)]">{title}</p>
      <ul className="max-h-24 overflow-y-auto rounded-lg bg-[var(--bg-canvas)] px-3 py-2 font-mono text-[11px] break-all text-[var(--text-secondary)]">
        {paths.map((p) => (
          <li key={p}>{p}</li>
        ))}
      </ul>
    </div>
  );
}

function MovePlanDialog({ plan }: { plan: RelocationPlan }) {
  const { t } = useTranslation();
  const { confirmModelsMove, dismissModelsMove } = useAppActions();
  const blockers = blockerLines(plan, formatBytes);

  if (blockers.length > 0) {
    return (
      <ModalFrame
        title={t("modelsMove.cannotTitle")}
        icon={<AlertTriangle size={18} className="text-[var(--status-warn)]" />}
        onEscape={dismissModelsMove}
        className="w-[480px]"
      >
        {blockers.map((line, i) => (
          <p key={i} className="text-[var(--text-secondary)]">
            {t(line.key, line.values)}
          </p>
        ))}
        <div className="flex justify-end">
          <Button variant="primary" onClick={dismissModelsMove}>
            {t("modelsMove.ok")}
          </Button>
        </div>
      </ModalFrame>
    );
  }

  const estimate = copyTimeEstimate(plan.bytesToTransfer);
  return (
    <ModalFrame title={t("modelsMove.confirmTitle")} onEscape={dismissModelsMove} className="w-[520px]">
      <p className="text-[var(--text-secondary)]">
        {t("modelsMove.confirmBody", { files: plan.filesToTransfer, size: formatBytes(plan.bytesToTransfer), dir: plan.targetDir })}
      </p>
      <div className="space-y-1 rounded-lg bg-[var(--bg-canvas)] p-3 font-mono text-[11px] break-all">
        <p>{plan.sourceDir}</p>
        <p>{`-> ${plan.targetDir}`}</p>
        <p className="font-sans text-[var(--text-muted)]" data-testid="move-volume">
          {plan.sameVolume
            ? t("modelsMove.sameVolume")
            : t("modelsMove.estimate", { time: t(estimate.key, estimate.values), free: formatBytes(plan.targetFreeBytes) })}
        </p>
      </div>
      <PathList title={t("modelsMove.replacedFiles")} paths={plan.replacedFiles} />
      <PathList title={t("modelsMove.linksLeftBehind")} paths={plan.linksLeftBehind} />
      <PathList title={t("modelsMove.specialFilesLeftBehind")} paths={plan.specialFilesLeftBehind} />
      <div className="flex justify-end gap-2">
        <Button onClick={dismissModelsMove}>{t("modelsMove.dismiss")}</Button>
        <Button variant="primary" onClick={() => void confirmModelsMove()}>
          {t("modelsMove.confirm")}
        </Button>
      </div>
    </ModalFrame>
  );
}

function MoveProgressDialog({ progress: p }: { progress: ModelsMoveProgress }) {
  const { t } = useTranslation();
  const { cancelRelocation } = useAppActions();
  const known = p.bytesTotal > 0;
  const percent = percentOf(p.bytesDone, p.bytesTotal);
  return (
    <ModalFrame
      title={t(p.op === "merge" ? "modelsMove.titleMerge" : "modelsMove.titleMove")}
      icon={<Loader2 size={18} className="animate-spin text-[var(--accent)]" />}
      className="w-[480px]"
    >
      <p className="text-[var(--text-secondary)]" data-testid="move-phase">
        {t(`modelsMove.phase.${p.phase}`)}
      </p>
      <div
        role="progressbar"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={known ? percent : undefined}
        className="h-1.5 overflow-hidden rounded-full bg-[var(--bg-active)]"
      >
        <div
          data-testid="move-bar"
          className={known ? "h-full bg-[var(--accent)]" : "h-full w-full animate-pulse bg-[var(--accent)]"}
          style={known ? { width: `${percent}%` } : undefined}
        />
      </div>
      {known ? (
        <div className="flex justify-between font-mono text-[11px] text-[var(--text-secondary)]" data-testid="move-counts">
          <span>{`${formatBytes(p.bytesDone)} / ${formatBytes(p.bytesTotal)}`}</span>
          <span>{t("modelsMove.filesCount", { done: p.filesDone, total: p.filesTotal })}</span>
        </div>
      ) : null}
      {p.currentFile ? (
        <p className="truncate font-mono text-[11px] text-[var(--text-muted)]" title={p.currentFile}>
          {p.currentFile}
        </p>
      ) : null}
      <p className="text-[var(--text-muted)]">{t("modelsMove.keepOpen")}</p>
      {CANCELLABLE.has(p.phase) ? (
        <div className="flex justify-end">
          <Button variant="danger" onClick={() => void cancelRelocation()}>
            {t("modelsMove.cancel")}
          </Button>
        </div>
      ) : null}
    </ModalFrame>
  );
}
