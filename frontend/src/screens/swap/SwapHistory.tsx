import { Columns2, Download, Film, Loader2, SplitSquareHorizontal, UserRound, Wand2 } from "lucide-react";
import { useRef } from "react";
import { useTranslation } from "react-i18next";
import { LOG_EMPTY_SWAP } from "../../components/history/EngineLog";
import { HistoryPanel } from "../../components/history/HistoryPanel";
import { hasResult } from "../../components/history/historyModel";
import { JobCard } from "../../components/history/JobCard";
import { StudioJobActions, StudioJobFacts, StudioJobMedia } from "../../components/history/StudioJobParts";
import { useFrameWhenShown } from "../../components/history/useFrameWhenShown";
import { cx, Button } from "../../components/ui";
import { ResultUpscaleAction } from "../../components/upscale/UpscaleControls";
import { toAssetUrl } from "../../lib/backend";
import type { RenderJobRecord, UpscaleAvailability } from "../../lib/types";
import type { SwapCompareMode } from "./swapCompareModel";
import { SwapCompareViewer } from "./SwapCompareViewer";
import { jobOriginalVideo, swapChips } from "./swapModel";

const COMPARE_MODES: { mode: SwapCompareMode; Icon: typeof Film }[] = [
  { mode: "side-by-side", Icon: Columns2 },
  { mode: "split", Icon: SplitSquareHorizontal },
  { mode: "swapped", Icon: Wand2 },
  { mode: "original", Icon: UserRound },
];

/** A finished swap with a result and the video it was made from: the pair can be compared. */
export const isComparable = (job: RenderJobRecord | null): job is RenderJobRecord => !!job && hasResult(job) && !!jobOriginalVideo(job);

/** One side of the tile; it keeps its picture when its tab is shown again. */
function TileVideo({ src }: { src: string }) {
  const ref = useRef<HTMLVideoElement>(null);
  useFrameWhenShown(ref);
  return <video ref={ref} src={src} muted loop playsInline preload="metadata" className="h-full w-full object-contain" />;
}

/** The source and the result side by side, both restarting while the pointer is over them. */
function BeforeAfterTile({ original, result }: { original: string; result: string }) {
  const { t } = useTranslation();
  const pair = useRef<HTMLDivElement>(null);
  const videos = () => [...(pair.current?.querySelectorAll("video") ?? [])];
  return (
    <div
      ref={pair}
      className="grid h-[240px] grid-cols-2 gap-1 overflow-hidden rounded-lg bg-[var(--bg-canvas)]"
      onMouseEnter={() =>
        videos().forEach((v) => {
          v.currentTime = 0;
          void v.play().catch(() => {});
        })
      }
      onMouseLeave={() =>
        videos().forEach((v) => {
          v.pause();
          v.currentTime = 0;
        })
      }
    >
      {[
        [original, t("swap.compareBefore")],
        [result, t("swap.compareAfter")],
      ].map(([path, label]) => (
        <div key={label} className="relative min-w-0">
          <TileVideo src={toAssetUrl(path)} />
          <span className="absolute top-1 left-1 rounded bg-black/70 px-1.5 text-[10px]">{label}</span>
        </div>
      ))}
    </div>
  );
}

function SwapJobMedia({ job, shown, compareMode }: { job: RenderJobRecord; shown: boolean; compareMode: SwapCompareMode }) {
  const { t } = useTranslation();
  const original = jobOriginalVideo(job);
  if (hasResult(job) && shown) {
    return (
      <SwapCompareViewer
        originalSrc={original ? toAssetUrl(original) : null}
        resultSrc={toAssetUrl(job.outputPath)}
        mode={compareMode}
        width={job.width}
        height={job.height}
        beforeLabel={t("swap.compareBefore")}
        afterLabel={t("swap.compareAfter")}
      />
    );
  }
  if (hasResult(job) && original) return <BeforeAfterTile original={original} result={job.outputPath!} />;
  return <StudioJobMedia job={job} shown={shown} logEmpty={LOG_EMPTY_SWAP} />;
}

/** The swap jobs, the shown one large with its compare viewer and side-by-side export. */
export function SwapHistory({
  jobs,
  shown,
  compareMode,
  onCompareMode,
  onSelect,
  upscaleStatus,
  onReuse,
  onUpscaleCompare,
  exporting,
  onExport,
}: {
  jobs: RenderJobRecord[];
  shown: RenderJobRecord | null;
  compareMode: SwapCompareMode;
  onCompareMode: (mode: SwapCompareMode) => void;
  onSelect: (id: string) => void;
  upscaleStatus: UpscaleAvailability | null;
  onReuse: (job: RenderJobRecord) => void;
  onUpscaleCompare: (job: RenderJobRecord) => void;
  exporting: boolean;
  onExport: (job: RenderJobRecord) => void;
}) {
  const { t } = useTranslation();
  const titles: Record<SwapCompareMode, string> = {
    "side-by-side": `${t("swap.compareSideBySide")} (${t("swap.compareBefore")} / ${t("swap.compareAfter")})`,
    split: t("swap.compareSplit"),
    swapped: t("swap.compareSwapped"),
    original: t("swap.compareOriginal"),
  };
  const modeButtons = isComparable(shown) ? (
    <div className="flex gap-1" role="group" data-testid="swap-compare-modes">
      {COMPARE_MODES.map(({ mode, Icon }) => (
        <button
          key={mode}
          type="button"
          title={titles[mode]}
          aria-label={titles[mode]}
          aria-pressed={compareMode === mode}
          onClick={() => onCompareMode(mode)}
          className={cx(
            "flex h-7 w-7 items-center justify-center rounded-md",
            compareMode === mode ? "bg-[var(--bg-active)] text-[var(--text-primary)]" : "hover:bg-[var(--bg-hover)]",
          )}
        >
          <Icon size={14} />
        </button>
      ))}
    </div>
  ) : null;

  return (
    <HistoryPanel
      title={t("swap.historyTitle")}
      count={jobs.length}
      right={modeButtons}
      empty={{ icon: <Film size={20} />, title: t("swap.previewEmpty"), hint: t("swap.emptyHint") }}
    >
      {jobs.map((job) => {
        const isShown = job.id === shown?.id;
        return (
          <JobCard
            key={job.id}
            job={job}
            selected={isShown}
            onSelect={onSelect}
            label={job.prompt}
            media={<SwapJobMedia job={job} shown={isShown} compareMode={compareMode} />}
            facts={<StudioJobFacts job={job} shown={isShown} kind="Swap" chips={swapChips} />}
            actions={
              <StudioJobActions
                job={job}
                onReuse={onReuse}
                extra={
                  isShown ? (
                    <>
                      {isComparable(job) ? (
                        <Button size="xs" title={t("swap.sideBySideHint")} onClick={() => onExport(job)}>
                          {exporting ? <Loader2 size={12} className="animate-spin" /> : <Download size={12} />}
                          {exporting ? t("swap.sideBySideExporting") : t("swap.sideBySideDownload")}
                        </Button>
                      ) : null}
                      <ResultUpscaleAction job={job} status={upscaleStatus} onCompare={onUpscaleCompare} />
                    </>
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
