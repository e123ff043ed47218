import { useTranslation } from "react-i18next";
import type { RenderJobRecord } from "../../lib/types";
import { StatusDot } from "../ui";
import { barWidth, percentText, stageText } from "./historyModel";

/** Stage, step, percentage and bar of a running or waiting job, with its prompt under it. */
export function ProgressBlock({ job, promptLines = 2, note }: { job: RenderJobRecord; promptLines?: number; note?: string }) {
  const { t } = useTranslation();
  return (
    <div className="w-full space-y-2">
      <div className="flex items-center gap-2 text-xs">
        <StatusDot tone="active" pulse />
        <span data-testid="stage-text" className="min-w-0 flex-1 truncate font-semibold tracking-wide">
          {stageText(job, t)}
        </span>
        <span data-testid="progress-text" className="font-mono tabular-nums">
          {percentText(job.progressPercent)}
        </span>
      </div>
      <div className="h-1.5 overflow-hidden rounded-full bg-[var(--bg-active)]">
        <div data-testid="progress-bar" className="h-full bg-[var(--accent)]" style={{ width: `${barWidth(job.progressPercent)}%` }} />
      </div>
      <p
        className="text-xs text-[var(--text-secondary)]"
        style={{ display: "-webkit-box", WebkitLineClamp: promptLines, WebkitBoxOrient: "vertical", overflow: "hidden" }}
      >
        {job.prompt}
      </p>
      {note ? <p className="text-[11px] text-[var(--text-muted)]">{note}</p> : null}
    </div>
  );
}
