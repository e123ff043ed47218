import { Loader2, Maximize2 } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { BannerStrip, CompareOverlay, CreationFrame } from "../../components/creation";
import { isVideoPath, shownJob } from "../../components/history/historyModel";
import { Button } from "../../components/ui";
import { useUpscaleStatus } from "../../components/upscale/UpscaleControls";
import { exceedsUpscaleCap, upscaleCap } from "../../components/upscale/upscaleModel";
import * as backend from "../../lib/backend";
import { useAppActions, useAppStore } from "../../store/useAppStore";
import { UpscaleFactsCard } from "./UpscaleFactsCard";
import { UpscaleHistory } from "./UpscaleHistory";
import { UpscaleInputCard, type MediaSize } from "./UpscaleInputCard";
import { canCompare, resultSize, UPSCALE_SCALE, upscaleJobs } from "./upscaleModel";

/** The "upscale" tab: any video or picture enlarged twice as a job of its own. */
export function UpscaleScreen() {
  const { t } = useTranslation();
  const { showFailure, upsertAnsweredJob } = useAppActions();
  const renderJobs = useAppStore((s) => s.renderJobs);
  const status = useUpscaleStatus();
  const [input, setInput] = useState<string | null>(null);
  const [size, setSize] = useState<MediaSize | null>(null);
  const [submitting, setSubmitting] = useState(false);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [compareOpen, setCompareOpen] = useState(false);

  const jobs = useMemo(() => upscaleJobs(renderJobs), [renderJobs]);
  const shown = shownJob(jobs, selectedId);
  const comparable = canCompare(shown);

  // The viewer closes once the shown job is no longer a finished upscale.
  useEffect(() => {
    if (!comparable) setCompareOpen(false);
  }, [comparable]);

  const tooLarge = !!input && !!size && exceedsUpscaleCap(UPSCALE_SCALE, size.width, size.height, input);
  const canStart = !!input && !!status?.ready && !submitting && !tooLarge;

  const chooseInput = (path: string | null) => {
    setInput(path);
    setSize(null);
  };

  const start = async () => {
    if (!canStart) return;
    setSubmitting(true);
    try {
      const job = await backend.submitUpscaleFile(input!, UPSCALE_SCALE);
      upsertAnsweredJob(job);
      setSelectedId(job.id);
      chooseInput(null);
    } catch (err) {
      showFailure(err);
    } finally {
      setSubmitting(false);
    }
  };

  const result = resultSize(size);
  const controls = (
    <>
      <BannerStrip title={t("nav.upscale")} Icon={Maximize2} banner="upscale" />
      <UpscaleInputCard input={input} onInput={chooseInput} onSize={setSize} />
      <UpscaleFactsCard size={size} tooLargeCap={tooLarge ? upscaleCap(UPSCALE_SCALE, input) : null} status={status} />
    </>
  );

  return (
    <CreationFrame
      controls={controls}
      startButton={
        <Button variant="generate" size="lg" className="w-full" disabled={!canStart} onClick={() => void start()}>
          {submitting ? <Loader2 size={16} className="animate-spin" /> : null}
          {t("upscale.startScale", { scale: UPSCALE_SCALE }) + (result ? ` • ${result}` : "")}
        </Button>
      }
      stage={<UpscaleHistory jobs={jobs} shownId={shown?.id} onSelect={setSelectedId} onCompare={() => setCompareOpen(true)} />}
      overlays={
        <CompareOverlay
          target={
            compareOpen && shown && comparable
              ? {
                  before: shown.upscaleSourcePath!,
                  after: shown.outputPath!,
                  isVideo: isVideoPath(shown.outputPath),
                  width: shown.width,
                  height: shown.height,
                }
              : null
          }
          onClose={() => setCompareOpen(false)}
        />
      }
    />
  );
}
