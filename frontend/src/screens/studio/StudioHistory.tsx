import { History } from "lucide-react";
import { useTranslation } from "react-i18next";
import type { CompareTarget } from "../../components/creation";
import { CreationHistory } from "../../components/history/CreationHistory";
import { hasResult, type HistoryFilter } from "../../components/history/historyModel";
import { Button, SegmentedControl } from "../../components/ui";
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

  const ideogramActions = (job: RenderJobRecord) => {
    if (!image || !hasResult(job)) return null;
    const refs = Array.isArray(job.refs) ? (job.refs as string[]) : [];
    return (
      <>
        <Button size="xs" onClick={() => onEditFromThis(job)}>
          {t("ideogram.editFromThis")}
        </Button>
        {job.imageModel === "ideogram46" && refs.length === 1 ? (
          <Button
            size="xs"
            onClick={() => onCompare({ before: refs[0], after: job.outputPath!, isVideo: false, width: job.width, height: job.height })}
          >
            {t("ideogram.compare")}
          </Button>
        ) : null}
      </>
    );
  };

  return (
    <CreationHistory
      title={t("studio.historyTitle")}
      right={headerRight}
      empty={{ icon: <History size={20} />, title: t("studio.previewEmpty"), hint: t("studio.renderShortcut") }}
      jobs={jobs}
      shownId={shownId}
      onSelect={onSelect}
      upscaleStatus={upscaleStatus}
      onReuse={onReuse}
      onCompare={onCompare}
      look={{
        progressNote: (job) => (image && job.imageModel === "ideogram46" ? t("ideogram.progressNote") : undefined),
        extraActions: ideogramActions,
      }}
    />
  );
}
