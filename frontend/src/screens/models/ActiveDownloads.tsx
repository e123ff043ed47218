import { Pause, Play, X } from "lucide-react";
import { useTranslation } from "react-i18next";
import { activeDownloads, downloadStatusLine } from "../../components/models/modelsModel";
import { Button, ErrorDetails, SectionLabel } from "../../components/ui";
import { problemKey } from "../../lib/problems";
import type { DownloadProgress } from "../../lib/types";
import { useAppActions, useAppStore } from "../../store/useAppStore";

const barTone = (task: DownloadProgress) =>
  task.state === "failed" ? "bg-[var(--status-err)]" : task.state === "paused" ? "bg-[var(--text-muted)]" : "bg-[var(--accent)]";

/** Downloads queued, running, paused or failed, each with pause or resume and cancel. */
export function ActiveDownloads() {
  const { t } = useTranslation();
  const { pauseDownload, downloadSingleModel, cancelDownload } = useAppActions();
  const tasks = useAppStore((s) => s.downloadTasks);
  const active = activeDownloads(tasks);
  if (active.length === 0) return null;
  // A refused pause or cancel changes nothing on the list.
  const quietly = (run: Promise<unknown>) => void run.catch(() => {});
  return (
    <section className="panel-card space-y-3 p-3" data-testid="active-downloads">
      <SectionLabel title={`${t("models.activeDownloads")} (${active.length})`} />
      {active.map((task) => (
        <div key={task.filename} className="space-y-1.5 text-xs" data-download={task.filename}>
          <div className="flex items-center gap-2">
            <div className="min-w-0 flex-1">
              <p className="truncate font-medium">{task.displayName}</p>
              <p className="font-mono text-[11px] text-[var(--text-muted)]" data-testid="download-status">
                {downloadStatusLine(task, t)}
              </p>
            </div>
            {task.state === "downloading" || task.state === "queued" ? (
              <Button size="xs" onClick={() => quietly(pauseDownload(task.filename))}>
                <Pause size={12} />
                {t("models.pause")}
              </Button>
            ) : (
              <Button size="xs" onClick={() => quietly(downloadSingleModel(task.filename))}>
                <Play size={12} />
                {t("models.resume")}
              </Button>
            )}
            <Button
              size="xs"
              variant="danger"
              aria-label={t("models.cancelDownload")}
              title={t("models.cancelDownload")}
              onClick={() => quietly(cancelDownload(task.filename, task.subfolder, true))}
            >
              <X size={12} />
            </Button>
          </div>
          <div className="h-1 overflow-hidden rounded-full bg-[var(--bg-active)]">
            <div className={`h-full ${barTone(task)}`} style={{ width: `${Math.min(100, Math.max(0, task.percent))}%` }} />
          </div>
          {task.error ? (
            <div className="space-y-1">
              <p className="break-words text-[var(--status-err)]">{t(problemKey("network", task.error))}</p>
              <ErrorDetails raw={task.error} />
            </div>
          ) : null}
        </div>
      ))}
    </section>
  );
}
