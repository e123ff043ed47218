import { Mic } from "lucide-react";
import { useTranslation } from "react-i18next";
import type { CompareTarget } from "../../components/creation";
import { HistoryPanel } from "../../components/history/HistoryPanel";
import { LOG_EMPTY_AVATAR } from "../../components/history/EngineLog";
import { isVideoPath } from "../../components/history/historyModel";
import { JobCard } from "../../components/history/JobCard";
import { StudioJobActions, StudioJobFacts, StudioJobMedia } from "../../components/history/StudioJobParts";
import { ResultUpscaleAction } from "../../components/upscale/UpscaleControls";
import type { RenderJobRecord, UpscaleAvailability } from "../../lib/types";

/** The avatar jobs, the shown one large. */
export function AvatarHistory({
  jobs,
  shownId,
  onSelect,
  upscaleStatus,
  onReuse,
  onCompare,
}: {
  jobs: RenderJobRecord[];
  shownId: string | undefined;
  onSelect: (id: string) => void;
  upscaleStatus: UpscaleAvailability | null;
  onReuse: (job: RenderJobRecord) => void;
  onCompare: (target: CompareTarget) => void;
}) {
  const { t } = useTranslation();
  return (
    <HistoryPanel
      title={t("avatar.historyTitle")}
      count={jobs.length}
      empty={{ icon: <Mic size={20} />, title: t("avatar.previewEmpty"), hint: "FL2VA (Image 2 Video) • Ref2VA (Ref 2 Video) • up to 60s" }}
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
            media={<StudioJobMedia job={job} shown={isShown} promptLines={1} logEmpty={LOG_EMPTY_AVATAR} />}
            facts={<StudioJobFacts job={job} shown={isShown} />}
            actions={
              <StudioJobActions
                job={job}
                onReuse={onReuse}
                extra={
                  isShown ? (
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
                  ) : null
                }
              />
            }
          />
        );
      })}
    </HistoryPanel>
  );
}
