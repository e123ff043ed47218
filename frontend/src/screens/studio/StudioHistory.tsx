import { History } from "lucide-react";
import { useTranslation } from "react-i18next";
import type { CompareTarget } from "../../components/creation";
import { HistoryPanel } from "../../components/history/HistoryPanel";
import { hasResult, isVideoPath, type HistoryFilter } from "../../components/history/historyModel";
import { JobCard } from "../../components/history/JobCard";
import { StudioJobActions, StudioJobFacts, StudioJobMedia } from "../../components/history/StudioJobParts";
import { Button, SegmentedControl } from "../../components/ui";
import { ResultUpscaleAction } from "../../components/upscale/UpscaleControls";
import type { RenderJobRecord, UpscaleAvailability } from "../../lib/types";

/**
 * The studio's history stage: this mode's jobs, the shown one large; on the
 * image tab a filter by image model and the Ideogram actions.
 */
export function StudioHistory({
  image,
  jobs,
  shownId,
  onSelect,
  filter,
  onFilter,
  upscaleStatus,
  onReuse,
  onEditFromThis,
  onCompare,
}: {
  image: boolean;
  jobs: RenderJobRecord[];
  shownId: string | undefined;
  onSelect: (id: string) => void;
  filter: HistoryFilter;
  onFilter: (filter: HistoryFilter) => void;
  upscaleStatus: UpscaleAvailability | null;
  onReuse: (job: RenderJobRecord) => void;
  onEditFromThis: (job: RenderJobRecord) => void;
  onCompare: (target: CompareTarget) => void;
}) {
  const { t } = useTranslation();

  const headerRight = image ? (
    <SegmentedControl
      value={filter}
      onChange={onFilter}
      options={[
        { value: "all", label: t("ideogram.filterAll") },
        { value: "ideogram46", label: "Ideogram" },
        { value: "h3", label: "MiniMax-H3" },
      ]}
    />
  ) : (
    <span className="font-mono">Ctrl + Enter</span>
  );

  const cardExtras = (job: RenderJobRecord, isShown: boolean) => {
    const ideogramJob = job.imageModel === "ideogram46";
    const refs = Array.isArray(job.refs) ? (job.refs as string[]) : [];
    return (
      <>
        {image && hasResult(job) ? (
          <Button size="xs" onClick={() => onEditFromThis(job)}>
            {t("ideogram.editFromThis")}
          </Button>
        ) : null}
        {image && ideogramJob && refs.length === 1 && hasResult(job) ? (
          <Button
            size="xs"
            onClick={() => onCompare({ before: refs[0], after: job.outputPath!, isVideo: false, width: job.width, height: job.height })}
          >
            {t("ideogram.compare")}
          </Button>
        ) : null}
        {isShown ? (
          <ResultUpscaleAction
            job={job}
            status={upscaleStatus}
            onCompare={(j) =>
              onCompare({
                before: j.upscaleSourcePath!,
                after: j.outputPath!,
                isVideo: isVideoPath(j.outputPath),
                width: j.width,
                height: j.height,
              })
            }
          />
        ) : null}
      </>
    );
  };

  return (
    <HistoryPanel
      title={t("studio.historyTitle")}
      count={jobs.length}
      right={headerRight}
      empty={{ icon: <History size={20} />, title: t("studio.previewEmpty"), hint: "Ctrl + Enter to render" }}
    >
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
                progressNote={image && job.imageModel === "ideogram46" ? t("ideogram.progressNote") : undefined}
              />
            }
            facts={<StudioJobFacts job={job} shown={isShown} />}
            actions={<StudioJobActions job={job} onReuse={onReuse} extra={cardExtras(job, isShown)} />}
          />
        );
      })}
    </HistoryPanel>
  );
}
