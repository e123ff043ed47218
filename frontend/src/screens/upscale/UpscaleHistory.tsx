import { Loader2, Sparkles, SplitSquareHorizontal } from "lucide-react";
import { useTranslation } from "react-i18next";
import { HistoryPanel } from "../../components/history/HistoryPanel";
import { createdText, hasResult, isActiveJob, isVideoPath } from "../../components/history/historyModel";
import { JobCard } from "../../components/history/JobCard";
import { DeleteJobButton, LargeResult, OpenFolderButton, ResultThumb } from "../../components/history/JobCardParts";
import { Button, ErrorDetails, StatusDot, type DotTone } from "../../components/ui";
import { problemKey } from "../../lib/problems";
import { toAssetUrl } from "../../lib/backend";
import type { RenderJobRecord } from "../../lib/types";
import { canCompare, cardName, jobFactor, sizeChip, upscaleElapsedText, videoSeconds } from "./upscaleModel";

const tone = (job: RenderJobRecord): DotTone =>
  job.status === "completed" ? "ok" : job.status === "failed" ? "err" : job.status === "cancelled" ? "muted" : "active";

const SMALL_BOX = "flex h-[240px] items-center justify-center overflow-hidden rounded-lg bg-[var(--bg-canvas)]";

function UpscaleMedia({ job, shown }: { job: RenderJobRecord; shown: boolean }) {
  const { t } = useTranslation();
  if (hasResult(job)) {
    const src = toAssetUrl(job.outputPath);
    const video = isVideoPath(job.outputPath);
    if (shown) return <LargeResult src={src} video={video} />;
    return (
      <div className={SMALL_BOX}>
        <ResultThumb src={src} video={video} />
      </div>
    );
  }
  if (job.status === "failed") {
    return (
      <div className="rounded-lg bg-[var(--bg-canvas)] p-4 text-xs">
        <p className="mb-1 font-semibold text-[var(--status-err)]">{t("upscale.failed")}</p>
        <p className="mb-2 text-[var(--text-secondary)]">{t(problemKey("render", job.error ?? ""))}</p>
        <ErrorDetails raw={job.error} />
      </div>
    );
  }
  if (isActiveJob(job)) {
    return (
      <div className={SMALL_BOX}>
        <div className="w-full max-w-[360px] space-y-2 p-4 text-xs" data-testid="upscale-running">
          <div className="flex items-center gap-2">
            <StatusDot tone="active" pulse />
            <span className="flex-1">{t(job.status === "queued" ? "upscale.stateQueued" : "upscale.stateRunning")}</span>
            <Loader2 size={14} className="animate-spin text-[var(--text-muted)]" />
          </div>
          <div className="h-1 overflow-hidden rounded-full bg-[var(--bg-active)]">
            <div className="h-full w-1/3 animate-pulse bg-[var(--accent)]" />
          </div>
          <p className="text-[11px] text-[var(--text-muted)]">{t("upscale.runningHint")}</p>
        </div>
      </div>
    );
  }
  return <div className={`${SMALL_BOX} text-xs text-[var(--text-muted)]`}>{t("upscale.cancelled")}</div>;
}

function UpscaleFacts({ job }: { job: RenderJobRecord }) {
  const { t, i18n } = useTranslation();
  const seconds = videoSeconds(job);
  return (
    <>
      <div className="flex items-center gap-2 text-[11px]">
        <StatusDot tone={tone(job)} pulse={job.status === "running"} />
        <span className="font-semibold tracking-wide uppercase">{t("upscale.cardKind", { scale: jobFactor(job) })}</span>
        <span className="ml-auto font-mono text-[var(--text-muted)]" data-testid="upscale-elapsed">
          {upscaleElapsedText(job)}
        </span>
      </div>
      <p
        className="text-xs break-all"
        style={{ display: "-webkit-box", WebkitLineClamp: 3, WebkitBoxOrient: "vertical", overflow: "hidden" }}
      >
        {cardName(job)}
      </p>
      <div className="flex flex-wrap gap-1 font-mono text-[10px] text-[var(--text-secondary)]" data-testid="upscale-chips">
        <span className="rounded bg-[var(--bg-elevated)] px-1.5 py-0.5">{sizeChip(job)}</span>
        <span className="rounded bg-[var(--bg-elevated)] px-1.5 py-0.5">{seconds === null ? t("upscale.kindImage") : `${seconds}s`}</span>
      </div>
      <p className="text-[10px] text-[var(--text-muted)]">{createdText(job.createdAt, i18n.language)}</p>
    </>
  );
}

function UpscaleActions({ job, shown, onCompare }: { job: RenderJobRecord; shown: boolean; onCompare: () => void }) {
  const { t } = useTranslation();
  return (
    <>
      {shown && canCompare(job) ? (
        <Button size="xs" title={t("upscale.compareHint")} onClick={onCompare}>
          <SplitSquareHorizontal size={12} />
          {t("upscale.compare")}
        </Button>
      ) : null}
      <OpenFolderButton path={job.outputPath} label={t("studio.openFolder")} />
      <DeleteJobButton jobId={job.id} label={t("upscale.delete")} disabled={isActiveJob(job)} />
    </>
  );
}

/** The upscale screen's history stage: its own jobs, the shown one large. */
export function UpscaleHistory({
  jobs,
  shownId,
  onSelect,
  onCompare,
}: {
  jobs: RenderJobRecord[];
  shownId: string | undefined;
  onSelect: (id: string) => void;
  onCompare: () => void;
}) {
  const { t } = useTranslation();
  return (
    <HistoryPanel
      title={t("studio.historyTitle")}
      count={jobs.length}
      empty={{ icon: <Sparkles size={20} />, title: t("upscale.emptyTitle"), hint: t("upscale.emptyDesc") }}
    >
      {jobs.map((job) => {
        const shown = job.id === shownId;
        return (
          <JobCard
            key={job.id}
            job={job}
            selected={shown}
            onSelect={onSelect}
            label={cardName(job)}
            media={<UpscaleMedia job={job} shown={shown} />}
            facts={<UpscaleFacts job={job} />}
            actions={<UpscaleActions job={job} shown={shown} onCompare={onCompare} />}
          />
        );
      })}
    </HistoryPanel>
  );
}
