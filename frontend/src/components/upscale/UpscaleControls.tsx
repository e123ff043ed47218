// The upscale pieces the creation screens share: the availability hook, the
// "upscale after render" switch with its note, and the action on a result.
import { Loader2, SplitSquareHorizontal, Sparkles } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import * as backend from "../../lib/backend";
import { formatMbSize } from "../../lib/format";
import type { RenderJobRecord, UpscaleAvailability } from "../../lib/types";
import { useAppActions, useAppStore } from "../../store/useAppStore";
import { featureProgress } from "../models/modelsModel";
import { exceedsUpscaleCap, upscaleCap } from "./upscaleModel";
import { Button, FormRow, InlineNote, LinkButton, ToggleSwitch } from "../ui";

/** The back end's upscale availability, asked again when the tab, engine or models change. */
export function useUpscaleStatus(get: () => Promise<UpscaleAvailability> = backend.getUpscaleStatus): UpscaleAvailability | null {
  const activeTab = useAppStore((s) => s.activeTab);
  const engineStatus = useAppStore((s) => s.engineStatus);
  const modelsOverview = useAppStore((s) => s.modelsOverview);
  const [status, setStatus] = useState<UpscaleAvailability | null>(null);
  const request = useRef(0);
  useEffect(() => {
    const n = ++request.current;
    if (!backend.isDesktopShell()) {
      setStatus(null);
      return;
    }
    get()
      .then((s) => n === request.current && setStatus(s))
      .catch(() => n === request.current && setStatus(null));
    return () => {
      // The counter moving on is the point: it is how a late answer is known.
      // eslint-disable-next-line react-hooks/exhaustive-deps
      request.current++;
    };
  }, [activeTab, engineStatus, modelsOverview, get]);
  return status;
}

export function UpscaleNeedsNote({ status }: { status: UpscaleAvailability }) {
  const { t } = useTranslation();
  const { setActiveTab, downloadFeatureModels } = useAppActions();
  const overview = useAppStore((s) => s.modelsOverview);
  const tasks = useAppStore((s) => s.downloadTasks);
  if (!status.engineSupported) {
    return (
      <InlineNote action={<LinkButton onClick={() => setActiveTab("preflight")}>{t("upscale.openPreflight")}</LinkButton>}>
        {t("upscale.needsEngine")}
      </InlineNote>
    );
  }
  const feature = overview?.features.find((f) => f.featureKey === "upscale");
  const progress = feature ? featureProgress(feature, tasks) : null;
  let action;
  if (progress?.busy) {
    action = <span>{t("upscale.downloadingModels", { percent: progress.percent.toFixed(0) })}</span>;
  } else if (feature && feature.missingCount > 0 && feature.hasEnoughDiskSpace) {
    action = (
      <LinkButton onClick={() => void downloadFeatureModels("upscale")}>
        {t("upscale.downloadModels", { size: formatMbSize(feature.missingApproxMb) })}
      </LinkButton>
    );
  } else action = <LinkButton onClick={() => setActiveTab("models")}>{t("upscale.openModels")}</LinkButton>;
  return <InlineNote action={action}>{t("upscale.needsModels")}</InlineNote>;
}

export function UpscaleAfterRenderToggle({
  value,
  onChange,
  status,
}: {
  value: number;
  onChange: (factor: number) => void;
  status: UpscaleAvailability | null;
}) {
  const { t } = useTranslation();
  const ready = !!status?.ready;
  useEffect(() => {
    if (status && !status.ready && value !== 0) onChange(0);
  }, [status, value, onChange]);
  return (
    <>
      <FormRow label={t("upscale.toggleLabel")} hint={t("upscale.toggleHint")} fit>
        <ToggleSwitch
          label={t("upscale.toggleLabel")}
          checked={value !== 0 && ready}
          disabled={!ready}
          onChange={(on) => onChange(on ? 2 : 0)}
        />
      </FormRow>
      {status && !status.ready ? <UpscaleNeedsNote status={status} /> : null}
    </>
  );
}

/** Upscale of the shown finished result, or its before/after once upscaled. */
export function ResultUpscaleAction({
  job,
  status,
  onCompare,
}: {
  job: RenderJobRecord;
  status: UpscaleAvailability | null;
  onCompare: (job: RenderJobRecord) => void;
}) {
  const { t } = useTranslation();
  const { showFailure, upsertAnsweredJob } = useAppActions();
  const [running, setRunning] = useState(false);
  const seen = useRef({ id: job.id, error: job.upscaleError ?? null });

  useEffect(() => {
    const error = job.upscaleError ?? null;
    if (seen.current.id !== job.id) seen.current = { id: job.id, error };
    else if (error && error !== seen.current.error) {
      seen.current.error = error;
      showFailure(error, undefined, t("upscale.failed"));
    } else seen.current.error = error;
  }, [job.id, job.upscaleError, showFailure, t]);

  if (job.status !== "completed" || !job.outputPath) return null;
  if (job.upscaleState) {
    return (
      <span className="inline-flex items-center gap-1 text-[11px] text-[var(--text-secondary)]">
        <Loader2 size={12} className="animate-spin" />
        {t(job.upscaleState === "queued" ? "upscale.stateQueued" : "upscale.stateRunning")}
      </span>
    );
  }
  if (job.upscaleSourcePath) {
    return (
      <Button size="xs" title={t("upscale.compareHint")} onClick={() => onCompare(job)}>
        <SplitSquareHorizontal size={12} />
        {t("upscale.compare")}
      </Button>
    );
  }
  const ready = !!status?.ready;
  const cap = upscaleCap(2, job.outputPath);
  const tooLarge = exceedsUpscaleCap(2, job.width, job.height, job.outputPath);
  const title = ready
    ? tooLarge
      ? t("upscale.tooLargeFor", { scale: 2, cap })
      : t("upscale.buttonHintScale", { scale: 2 })
    : t(status && !status.engineSupported ? "upscale.needsEngine" : "upscale.needsModels");
  const start = async () => {
    setRunning(true);
    try {
      upsertAnsweredJob(await backend.upscaleRenderJob(job.id, 2));
    } catch (err) {
      showFailure(err);
    } finally {
      setRunning(false);
    }
  };
  return (
    <Button size="xs" title={title} disabled={!ready || tooLarge || running} onClick={() => void start()}>
      <Sparkles size={12} />
      {t("upscale.button")}
    </Button>
  );
}
