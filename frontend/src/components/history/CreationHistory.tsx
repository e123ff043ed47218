import type { ReactNode } from "react";
import type { RenderJobRecord, UpscaleAvailability } from "../../lib/types";
import type { CompareTarget } from "../creation";
import { ResultUpscaleAction } from "../upscale/UpscaleControls";
import { HistoryPanel } from "./HistoryPanel";
import { upscaleCompareTarget, type Translate } from "./historyModel";
import { JobCard } from "./JobCard";
import { StudioJobActions, StudioJobFacts, StudioJobMedia } from "./StudioJobParts";

/** What a screen's cards show differently from the studio's defaults. */
export interface CardLook {
  kind?: (job: RenderJobRecord) => string;
  chips?: (job: RenderJobRecord, t: Translate) => string[];
  promptLines?: number;
  /** The text key of the engine log's text before its first line. */
  logEmpty?: string;
  progressNote?: (job: RenderJobRecord) => string | undefined;
  /** Actions between Reuse and the shown card's upscale action. */
  extraActions?: (job: RenderJobRecord) => ReactNode;
}

/**
 * The history stage of a video or image creation screen: its jobs as cards,
 * the shown one large, each with Copy Prompt, Reuse, the screen's own
 * actions, the upscale action on the shown card, Open Folder and Delete.
 */
export function CreationHistory({
  title,
  right,
  empty,
  jobs,
  shownId,
  onSelect,
  upscaleStatus,
  onReuse,
  onCompare,
  look = {},
}: {
  title: string;
  right?: ReactNode;
  empty: { icon?: ReactNode; title: string; hint?: string };
  jobs: RenderJobRecord[];
  shownId: string | undefined;
  onSelect: (id: string) => void;
  upscaleStatus: UpscaleAvailability | null;
  onReuse: (job: RenderJobRecord) => void;
  onCompare: (target: CompareTarget) => void;
  look?: CardLook;
}) {
  const compareUpscale = (job: RenderJobRecord) => onCompare(upscaleCompareTarget(job));

  return (
    <HistoryPanel title={title} count={jobs.length} right={right} empty={empty}>
      {jobs.map((job) => {
        const isShown = job.id === shownId;
        return (
          <JobCard
            key={job.id}
            job={job}
            selected={isShown}
            onSelect={onSelect}
            label={job.prompt}
            media={
              <StudioJobMedia
                job={job}
                shown={isShown}
                promptLines={look.promptLines}
                progressNote={look.progressNote?.(job)}
                logEmpty={look.logEmpty}
              />
            }
            facts={<StudioJobFacts job={job} shown={isShown} kind={look.kind?.(job)} chips={look.chips} />}
            actions={
              <StudioJobActions
                job={job}
                onReuse={onReuse}
                extra={
                  <>
                    {look.extraActions?.(job)}
                    {isShown ? <ResultUpscaleAction job={job} status={upscaleStatus} onCompare={compareUpscale} /> : null}
                  </>
                }
              />
            }
          />
        );
      })}
    </HistoryPanel>
  );
}
