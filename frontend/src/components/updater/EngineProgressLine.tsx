import { useTranslation } from "react-i18next";
import { formatBytes } from "../../lib/format";
import type { EngineInstallProgress } from "../../lib/types";
import { ProgressBar } from "./NoteLines";
import { clampPercent } from "./updaterModel";

/** "pellum • Downloading", the bytes so far of the total and the whole percentage, over a bar. */
export function EngineProgressLine({ progress }: { progress: EngineInstallProgress }) {
  const { t } = useTranslation();
  const percent = clampPercent(progress.percent);
  return (
    <div className="space-y-1.5" data-testid="install-progress">
      <div className="flex justify-between text-xs text-[var(--text-secondary)]">
        <span>
          {progress.engine} • {t(`preflight.installStage.${progress.stage}`)}
        </span>
        <span className="tabular-nums">
          {formatBytes(progress.downloadedBytes)}
          {progress.totalBytes ? ` / ${formatBytes(progress.totalBytes)}` : ""} ({percent}%)
        </span>
      </div>
      <ProgressBar percent={percent} />
    </div>
  );
}
