import { Users } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { BannerStrip, CompareOverlay, CreationFrame, MissingModelsWarning, type CompareTarget } from "../../components/creation";
import { shownJob, upscaleCompareTarget } from "../../components/history/historyModel";
import { Button, ErrorDetails } from "../../components/ui";
import { useUpscaleStatus } from "../../components/upscale/UpscaleControls";
import * as backend from "../../lib/backend";
import { problemKey } from "../../lib/problems";
import type { RenderJobRecord } from "../../lib/types";
import { useAppActions, useAppStore } from "../../store/useAppStore";
import { SeedAndNegativeSection } from "../studio/cards/VideoSettingsRows";
import { defaultTierForGpu } from "../studio/studioModel";
import { SwapInputsCard } from "./cards/SwapInputsCard";
import { SwapPromptCard } from "./cards/SwapPromptCard";
import { SwapSettingsCard } from "./cards/SwapSettingsCard";
import { DAMAGED_MODEL_TEXT } from "./preblur/preblurModels";
import { runSubjectPreblur } from "./preblur/runSubjectPreblur";
import type { SwapCompareMode } from "./swapCompareModel";
import { SwapHistory } from "./SwapHistory";
import * as M from "./swapModel";

export type SwapBackend = Pick<
  typeof backend,
  "pickVideoFile" | "pickMediaFile" | "probeMediaDuration" | "pickSaveVideoPath" | "exportSideBySideVideo" | "revealInExplorer"
>;

type PreblurProgress = { stage: string; pct: number };

/** A performer in a source video replaced by the character of a picture (a Ref2VA render). */
/** What a failed pre-blur says: the pipeline's own damaged-model finding, else what to try. */
const preblurProblemKey = (raw: string) => (raw === DAMAGED_MODEL_TEXT ? "errors.preblurModelDamaged" : problemKey("preblur", raw));

export function CharacterSwapScreen({ api = backend }: { api?: SwapBackend }) {
  const { t } = useTranslation();
  const actions = useAppActions();
  const hardware = useAppStore((s) => s.hardware);
  const overview = useAppStore((s) => s.modelsOverview);
  const renderJobs = useAppStore((s) => s.renderJobs);
  const upscaleStatus = useUpscaleStatus();
  const [form, setForm] = useState<M.SwapForm>(M.initialSwapForm);
  const [probing, setProbing] = useState(false);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [compareMode, setCompareMode] = useState<SwapCompareMode>("side-by-side");
  const [exporting, setExporting] = useState(false);
  const [upscaleCompare, setUpscaleCompare] = useState<CompareTarget | null>(null);
  const [preblurRunning, setPreblurRunning] = useState(false);
  const [preblurProgress, setPreblurProgress] = useState<PreblurProgress | null>(null);
  // The last pre-blur failure, shown in the page's words above the button with the raw text folded away.
  const [preblurError, setPreblurError] = useState<string | null>(null);
  const [guidePath, setGuidePath] = useState<string | null>(null);
  const [showGuide, setShowGuide] = useState(false);
  // Finished guide videos by cache key, for as long as the screen lives.
  const guides = useRef(new Map<string, string>());
  const probeRun = useRef(0);
  const exportRunning = useRef(false);
  const formRef = useRef(form);
  formRef.current = form;

  const update = useCallback((fn: (f: M.SwapForm) => M.SwapForm) => setForm(fn), []);
  const recommended = defaultTierForGpu(hardware?.gpu?.vramTotalMb ?? 0, false);
  const loraInstalled = !!overview?.allModels.some((m) => m.filename === M.SWAP_LORA_FILE && m.installed);
  const feature = overview?.features.find((f) => f.featureKey === M.SWAP_FEATURE);
  const [width, height] = M.swapSize(form);
  const seconds = M.clampClipSeconds(form.seconds);

  const cacheKey = M.preblurCacheKey(form.video, form.preblur, form.seconds);
  useEffect(() => {
    const cached = cacheKey ? guides.current.get(cacheKey) : undefined;
    setGuidePath(cached ?? null);
    if (!cached) setShowGuide(false);
  }, [cacheKey]);

  /** Probes a video's length; a new video (not a reused one) also takes its clip seconds from it. */
  const probeVideo = useCallback(
    async (path: string, setClip: boolean) => {
      const run = ++probeRun.current;
      setProbing(true);
      try {
        const length = await api.probeMediaDuration(path);
        const clip = M.clipForNewVideo(length);
        if (run === probeRun.current && clip !== null)
          setForm((f) => (f.video === path ? { ...f, videoLength: length, seconds: setClip ? clip : f.seconds } : f));
      } catch {
        // the length stays unknown
      } finally {
        if (run === probeRun.current) setProbing(false);
      }
    },
    [api],
  );

  const chooseVideo = (path: string | null) => {
    setForm((f) => M.withVideo(f, path));
    if (path) void probeVideo(path, true);
    else {
      probeRun.current++;
      setProbing(false);
    }
  };

  const generate = async () => {
    const snapshot = form;
    if (!M.hasInputs(snapshot)) {
      actions.setToast(t("swap.missingInputs"));
      return;
    }
    if (!M.canGenerate(snapshot, preblurRunning)) return;
    let guide = snapshot.video!;
    if (snapshot.preblur !== "off") {
      const key = M.preblurCacheKey(snapshot.video, snapshot.preblur, snapshot.seconds)!;
      const cached = guides.current.get(key);
      if (cached) guide = cached;
      else {
        setPreblurRunning(true);
        setPreblurError(null);
        setPreblurProgress(M.PREBLUR_START);
        try {
          guide = await runSubjectPreblur(snapshot.video!, snapshot.preblur, M.clampClipSeconds(snapshot.seconds), (stage, pct) =>
            setPreblurProgress({ stage, pct }),
          );
          guides.current.set(key, guide);
          const now = formRef.current;
          if (M.preblurCacheKey(now.video, now.preblur, now.seconds) === key) setGuidePath(guide);
        } catch (err) {
          const raw = backend.errorText(err);
          setPreblurError(raw);
          actions.setToast(t("swap.preblurFailed", { error: t(preblurProblemKey(raw)) }));
          return;
        } finally {
          setPreblurRunning(false);
          setPreblurProgress(null);
        }
      }
    }
    const job = await actions.submitRender(M.buildSwapInput(snapshot, guide, loraInstalled));
    if (job) setSelectedId(job.id);
  };
  const reuse = (job: RenderJobRecord) => {
    const next = M.reuseSwapJob(form, job);
    setForm(next);
    if (next.video) void probeVideo(next.video, false);
    actions.setToast(t("swap.reusedToast"));
  };

  const exportSideBySide = async (job: RenderJobRecord) => {
    const original = M.jobOriginalVideo(job);
    if (exportRunning.current || !original || !job.outputPath) return;
    exportRunning.current = true;
    try {
      const target = await api.pickSaveVideoPath(M.sideBySidePath(job.outputPath)).catch(() => null);
      if (!target) return;
      setExporting(true);
      try {
        const written = await api.exportSideBySideVideo(original, job.outputPath, target, job.height);
        actions.setToast(t("swap.sideBySideSaved"));
        void api.revealInExplorer(written).catch(() => {});
      } catch (err) {
        actions.showFailure(err, undefined, t("swap.sideBySideFailed"));
      } finally {
        setExporting(false);
      }
    } finally {
      exportRunning.current = false;
    }
  };

  const listed = useMemo(() => renderJobs.filter((j) => j.source === "swap"), [renderJobs]);
  const shown = shownJob(listed, selectedId);

  const controls = (
    <>
      <BannerStrip title={t("nav.swap")} Icon={Users} banner="swap" chip="Ref2VA" />
      {feature && !feature.ready ? (
        <MissingModelsWarning
          feature={feature}
          onDownload={() => void actions.downloadFeatureModels(M.SWAP_FEATURE).then(() => actions.setActiveTab("models"))}
        />
      ) : null}
      <SwapInputsCard
        form={form}
        update={update}
        probing={probing}
        guide={{ path: guidePath, shown: showGuide, toggle: () => setShowGuide((s) => !s) }}
        pickVideo={api.pickVideoFile}
        pickImage={() => api.pickMediaFile(false)}
        onVideo={chooseVideo}
        onCharacters={(paths) => update((f) => M.addCharacters(f, paths))}
        onPreblur={(choice) => update((f) => M.withPreblurChoice(f, choice))}
      />
      <SwapPromptCard form={form} update={update} />
      <SwapSettingsCard form={form} update={update} recommended={recommended} loraInstalled={loraInstalled} upscaleStatus={upscaleStatus} />
      <SeedAndNegativeSection form={form} update={update} negPlaceholder="blurry face, identity drift, flickering..." />
    </>
  );

  const startButton = (
    <div className="space-y-2">
      {preblurProgress ? (
        <div className="space-y-1 text-xs" data-testid="swap-preblur-progress">
          <div className="flex items-center justify-between gap-2">
            <span className="min-w-0 truncate">{`${t("swap.preblurRunning")} (${M.preblurStageText(preblurProgress.stage, t)})`}</span>
            <span className="font-mono tabular-nums">{`${Math.round(preblurProgress.pct)}%`}</span>
          </div>
          <div className="h-1 overflow-hidden rounded-full bg-[var(--bg-active)]">
            <div className="h-full bg-[var(--accent)]" style={{ width: `${Math.min(100, Math.max(0, preblurProgress.pct))}%` }} />
          </div>
        </div>
      ) : null}
      {preblurError && !preblurRunning ? (
        <div role="alert" className="space-y-1 text-xs" data-testid="swap-preblur-error">
          <p className="text-[var(--status-err)]">{t("swap.preblurFailed", { error: t(preblurProblemKey(preblurError)) })}</p>
          <ErrorDetails raw={preblurError} />
        </div>
      ) : null}
      <Button
        variant="generate"
        size="lg"
        className="w-full"
        disabled={!M.canGenerate(form, preblurRunning)}
        onClick={() => void generate()}
      >
        {preblurRunning ? t("swap.preblurRunning") : `${t("swap.generateBtn")} • ${width}×${height} • ${seconds}s`}
      </Button>
    </div>
  );

  return (
    <CreationFrame
      columnWidth={480}
      controls={controls}
      startButton={startButton}
      stage={
        <SwapHistory
          jobs={listed}
          shown={shown}
          compareMode={compareMode}
          onCompareMode={setCompareMode}
          onSelect={setSelectedId}
          upscaleStatus={upscaleStatus}
          onReuse={reuse}
          onUpscaleCompare={(j) => setUpscaleCompare(upscaleCompareTarget(j))}
          exporting={exporting}
          onExport={(job) => void exportSideBySide(job)}
        />
      }
      overlays={<CompareOverlay target={upscaleCompare} onClose={() => setUpscaleCompare(null)} />}
    />
  );
}
