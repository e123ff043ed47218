// The media, facts and actions of a studio (and avatar) job card.
import { Copy, Repeat } from "lucide-react";
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { toAssetUrl } from "../../lib/backend";
import type { RenderJobRecord } from "../../lib/types";
import { useAppActions, useAppStore } from "../../store/useAppStore";
import { problemKey } from "../../lib/problems";
import { Button, ErrorDetails, StatusDot, type DotTone } from "../ui";
import { EngineLog } from "./EngineLog";
import {
  createdText,
  elapsedText,
  hasResult,
  isActiveJob,
  kindLabel,
  percentText,
  barWidth,
  stageText,
  studioChips,
  type Translate,
} from "./historyModel";
import { LivePreviewCanvas } from "./LivePreviewCanvas";
import { DeleteJobButton, LargeResult, OpenFolderButton, ResultThumb } from "./JobCardParts";
import { ProgressBlock } from "./ProgressBlock";

const statusTone = (job: RenderJobRecord): DotTone => (job.status === "completed" ? "ok" : job.status === "failed" ? "err" : "active");

const clampLines = (n: number) => ({
  display: "-webkit-box",
  WebkitLineClamp: n,
  WebkitBoxOrient: "vertical" as const,
  overflow: "hidden",
});

export function StudioJobMedia({
  job,
  shown,
  promptLines = 2,
  progressNote,
  logEmpty,
}: {
  job: RenderJobRecord;
  shown: boolean;
  promptLines?: number;
  progressNote?: string;
  logEmpty?: string;
}) {
  const { t } = useTranslation();
  const livePreview = useAppStore((s) => s.settings?.livePreview ?? false);
  const image = job.mode === "h3_image";
  const src = hasResult(job) ? toAssetUrl(job.outputPath) : "";

  if (shown && hasResult(job)) return <LargeResult src={src} video={!image} />;
  if (shown && isActiveJob(job)) {
    return (
      <div className="flex justify-center rounded-lg bg-[var(--bg-canvas)] p-4">
        <div className="flex w-full max-w-[672px] flex-col gap-3">
          <LivePreviewCanvas jobId={job.id} />
          <ProgressBlock job={job} promptLines={promptLines} note={progressNote} />
          {livePreview ? null : <EngineLog jobId={job.id} empty={logEmpty} />}
        </div>
      </div>
    );
  }
  if (shown && job.status === "failed") {
    return (
      <div className="rounded-lg bg-[var(--bg-canvas)] p-4">
        <p className="mb-1 text-sm font-semibold text-[var(--status-err)]">{t("history.renderFailed")}</p>
        <p className="mb-2 text-xs text-[var(--text-secondary)]" data-testid="failure-advice">
          {t(problemKey(image ? "still" : "render", job.error ?? ""))}
        </p>
        <ErrorDetails raw={job.error} />
      </div>
    );
  }
  return (
    <div className="flex h-[240px] items-center justify-center overflow-hidden rounded-lg bg-[var(--bg-canvas)]">
      {hasResult(job) ? (
        <ResultThumb src={src} video={!image} />
      ) : (
        <div className="w-full space-y-2 p-4 text-xs">
          <div className="flex items-center gap-2">
            <StatusDot tone={statusTone(job)} pulse={job.status === "running"} />
            {isActiveJob(job) ? (
              <>
                <span className="min-w-0 flex-1 truncate">{stageText(job, t)}</span>
                <span className="font-mono">{percentText(Math.round(job.progressPercent))}</span>
              </>
            ) : (
              <span>{t(`history.status.${job.status}`)}</span>
            )}
          </div>
          {isActiveJob(job) ? (
            <div className="h-1 overflow-hidden rounded-full bg-[var(--bg-active)]">
              <div className="h-full bg-[var(--accent)]" style={{ width: `${barWidth(job.progressPercent)}%` }} />
            </div>
          ) : null}
          {job.status === "failed" ? (
            <p className="text-[11px] text-[var(--status-err)]" style={clampLines(3)}>
              {t(problemKey(image ? "still" : "render", job.error ?? ""))}
            </p>
          ) : null}
        </div>
      )}
    </div>
  );
}

/** The first line, prompt, chips and time; a screen may give its own kind label and chips. */
export function StudioJobFacts({
  job,
  shown,
  kind,
  chips = studioChips,
}: {
  job: RenderJobRecord;
  shown: boolean;
  kind?: string;
  chips?: (job: RenderJobRecord, t: Translate) => string[];
}) {
  const { t, i18n } = useTranslation();
  return (
    <>
      <div className="flex items-center gap-2 text-[11px]">
        <StatusDot tone={statusTone(job)} pulse={job.status === "running"} />
        <span className="font-semibold tracking-wide uppercase">{kind ?? kindLabel(job)}</span>
        <span className="ml-auto font-mono text-[var(--text-muted)]">{elapsedText(job)}</span>
      </div>
      <p className="text-xs break-words select-text" style={clampLines(shown ? 10 : 4)}>
        {job.prompt}
      </p>
      <div className="flex flex-wrap gap-1" data-testid="job-chips">
        {chips(job, t).map((chip, i) => (
          <span key={i} className="rounded bg-[var(--bg-elevated)] px-1.5 py-0.5 font-mono text-[10px] text-[var(--text-secondary)]">
            {chip}
          </span>
        ))}
      </div>
      <p className="text-[10px] text-[var(--text-muted)]">{createdText(job.createdAt, i18n.language)}</p>
    </>
  );
}

/** Copy Prompt, Reuse, the screen's extra actions, Open Folder and Delete. */
export function StudioJobActions({
  job,
  onReuse,
  extra,
}: {
  job: RenderJobRecord;
  onReuse: (job: RenderJobRecord) => void;
  extra?: ReactNode;
}) {
  const { t } = useTranslation();
  const { setToast } = useAppActions();
  const copy = () => {
    navigator.clipboard
      ?.writeText(job.prompt)
      .then(() => setToast(t("studio.copiedPrompt")))
      .catch(() => {});
  };
  return (
    <>
      <Button size="xs" onClick={copy}>
        <Copy size={12} />
        {t("studio.copyPrompt")}
      </Button>
      <Button size="xs" onClick={() => onReuse(job)}>
        <Repeat size={12} />
        {t("studio.reuseSettings")}
      </Button>
      {extra}
      <OpenFolderButton path={job.outputPath} label={t("studio.openFolder")} />
      <DeleteJobButton jobId={job.id} label={t("history.delete")} disabled={!!job.upscaleState} />
    </>
  );
}
