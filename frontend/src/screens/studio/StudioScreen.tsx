import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Card, CompareOverlay, CreationFrame, MissingModelsWarning, ProSection, type CompareTarget } from "../../components/creation";
import { shownJob, studioJobs, type HistoryFilter } from "../../components/history/historyModel";
import { ModelLicenceDialog } from "../../components/models/ModelLicenceDialog";
import { Button } from "../../components/ui";
import { UpscaleAfterRenderToggle, useUpscaleStatus } from "../../components/upscale/UpscaleControls";
import * as backend from "../../lib/backend";
import type { RenderJobRecord, StudioMode } from "../../lib/types";
import { useAppActions, useAppStore } from "../../store/useAppStore";
import { IdeogramSizeCard } from "./cards/IdeogramSizeCard";
import { ImageModelPicker } from "./cards/ImageModelPicker";
import { KeyframesCard } from "./cards/KeyframesCard";
import { ModeBanner } from "./cards/ModeBanner";
import { ProPanel } from "./cards/ProPanel";
import { PromptCard, usePromptBox } from "./cards/PromptCard";
import { RefsCard } from "./cards/RefsCard";
import { SettingsCard } from "./cards/SettingsCard";
import { StudioHistory } from "./StudioHistory";
import * as M from "./studioModel";

function readImageModel(mode: StudioMode): M.ImageModel {
  if (mode !== "h3_image") return "h3";
  try {
    return M.storedImageModel(window.localStorage);
  } catch {
    return "h3";
  }
}

/** The creation screen of Ref2VA, FL2VA and still images. */
export function StudioScreen({ mode }: { mode: StudioMode }) {
  const { t } = useTranslation();
  const actions = useAppActions();
  const hardware = useAppStore((s) => s.hardware);
  const overview = useAppStore((s) => s.modelsOverview);
  const renderJobs = useAppStore((s) => s.renderJobs);
  const upscaleStatus = useUpscaleStatus();

  const [form, setForm] = useState<M.StudioForm>(() => M.initialForm(readImageModel(mode)));
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [editSize, setEditSize] = useState<M.Size | null>(null);
  const [licenceOpen, setLicenceOpen] = useState(false);
  const [filter, setFilter] = useState<HistoryFilter>("all");
  const [compare, setCompare] = useState<CompareTarget | null>(null);
  const prompt = usePromptBox();

  const image = M.isImageMode(mode);
  const ideogram = M.isIdeogram(mode, form);
  const vram = hardware?.gpu?.vramTotalMb ?? 0;
  const recommended = M.defaultTierForGpu(vram, image);
  const safeLimit = M.safeSecondsLimit(hardware?.safetyProfile?.maxSafeSeconds);
  const size = M.effectiveSize(mode, form);
  const blocked = M.cfgBlocked(mode, form, safeLimit);
  const canGenerate = form.prompt.trim() !== "" && !blocked;
  const ideoKind = M.ideogramKind(form.refs.length);
  const ideoTarget = M.ideogramTarget(form, editSize);

  // The recommended tier follows the hardware until the user picks a size.
  useEffect(() => {
    if (hardware && !form.tierTouched) setForm((f) => M.applyDefaultTier(mode, f, vram));
  }, [hardware, vram, recommended, form.aspect, form.tierTouched, mode]);

  // The image tab remembers its model.
  useEffect(() => {
    if (mode !== "h3_image") return;
    try {
      window.localStorage.setItem(M.IMAGE_MODEL_STORAGE_KEY, form.imageModel);
    } catch {
      // storage refused: the choice lasts for this run only
    }
  }, [mode, form.imageModel]);

  // The natural size of the one picture of an Ideogram edit.
  const editRef = ideogram && form.refs.length === 1 ? form.refs[0] : null;
  useEffect(() => {
    setEditSize(null);
    if (!editRef) return;
    let current = true;
    const img = new Image();
    img.onload = () => {
      if (current && img.naturalWidth > 0) setEditSize([img.naturalWidth, img.naturalHeight]);
    };
    img.src = backend.toAssetUrl(editRef);
    return () => {
      current = false;
    };
  }, [editRef]);

  const update = useCallback((fn: (f: M.StudioForm) => M.StudioForm) => setForm(fn), []);
  const setUpscaleFactor = useCallback((upscaleFactor: number) => setForm((f) => ({ ...f, upscaleFactor })), []);

  // The toast is decided from the form as it is now: an updater must stay
  // free of effects (React may run it twice).
  const latestForm = useRef(form);
  latestForm.current = form;
  const addRefs = useCallback(
    (paths: string[]) => {
      const now = latestForm.current;
      const { capped } = M.addRefs(now.refs, paths, M.isIdeogram(mode, now));
      setForm((f) => ({ ...f, refs: M.addRefs(f.refs, paths, M.isIdeogram(mode, f)).refs }));
      if (capped) actions.setToast(t("ideogram.refsCapped"));
    },
    [mode, actions, t],
  );

  const setImageModel = (imageModel: M.ImageModel) => {
    const capped = imageModel === "ideogram46" && form.refs.length > M.IDEOGRAM_MAX_REFS;
    update((f) => ({ ...f, imageModel, refs: imageModel === "ideogram46" ? f.refs.slice(0, M.IDEOGRAM_MAX_REFS) : f.refs }));
    if (capped) actions.setToast(t("ideogram.refsCapped"));
  };

  const featureKey = ideogram ? M.IDEOGRAM_FEATURE : mode;
  const feature = overview?.features.find((f) => f.featureKey === featureKey);
  const featureMissing = !!feature && !feature.ready;

  const runDownloadFlow = async () => {
    if (ideogram) {
      const accepted = await backend
        .getModelLicenseStatus(M.IDEOGRAM_LICENSE_KEY)
        .then((s) => !!s.accepted)
        .catch(() => false);
      if (!accepted) {
        setLicenceOpen(true);
        return;
      }
    }
    await actions.downloadFeatureModels(featureKey);
    actions.setActiveTab("models");
  };

  // A press while the submission is on its way (a double click, Ctrl +
  // Enter held) must not queue the same job again.
  const submitting = useRef(false);
  const generate = async () => {
    if (!canGenerate || submitting.current) return;
    submitting.current = true;
    try {
      await submitForm();
    } finally {
      submitting.current = false;
    }
  };

  const submitForm = async () => {
    let input: M.StudioRenderInput;
    if (ideogram) {
      if (featureMissing) {
        await runDownloadFlow();
        return;
      }
      if (filter === "h3") setFilter("all");
      input = M.buildIdeogramInput(form, editSize);
    } else {
      if (image && filter === "ideogram46") setFilter("all");
      input = M.buildH3Input(mode, form, safeLimit);
    }
    const job = await actions.submitRender(input);
    if (job) setSelectedId(job.id);
  };

  const reuse = (job: RenderJobRecord) => {
    update((f) => M.reuseJob(mode, f, job));
    prompt.forgetCaret();
    actions.setToast(t("studio.reusedToast"));
  };

  const editFromThis = (job: RenderJobRecord) => {
    update((f) => M.editFromJob(f, job));
    if (filter === "h3") setFilter("all");
    prompt.forgetCaret();
    actions.setToast(t("ideogram.editFromThisToast"));
    prompt.focus();
  };

  const listed = useMemo(() => studioJobs(renderJobs, mode, image ? filter : "all"), [renderJobs, mode, image, filter]);
  const shown = shownJob(listed, selectedId);

  const generateSize = ideogram
    ? ideoKind === "edit" && !editSize
      ? t("ideogram.sizeLockedPending")
      : `${ideoTarget[0]}×${ideoTarget[1]}`
    : `${size[0]}×${size[1]}`;

  const cardProps = { mode, form, update };
  const controls = (
    <>
      <ModeBanner mode={mode} />
      {image ? <ImageModelPicker value={form.imageModel} onChange={setImageModel} /> : null}
      {featureMissing ? <MissingModelsWarning feature={feature!} onDownload={() => void runDownloadFlow()} /> : null}
      <PromptCard {...cardProps} prompt={prompt} onGenerate={() => void generate()} />
      {mode === "fl2va" ? <KeyframesCard form={form} update={update} /> : <RefsCard {...cardProps} onAdd={addRefs} />}
      {ideogram ? (
        <>
          <IdeogramSizeCard form={form} update={update} editSize={editSize} />
          <Card>
            <UpscaleAfterRenderToggle value={form.upscaleFactor} status={upscaleStatus} onChange={setUpscaleFactor} />
          </Card>
        </>
      ) : (
        <SettingsCard {...cardProps} facts={{ recommended, safeLimit, size, upscaleStatus }} onUpscaleFactor={setUpscaleFactor} />
      )}
      <ProSection open={form.proOpen} onToggle={() => update((f) => M.withProToggled(mode, f))}>
        <ProPanel {...cardProps} blocked={blocked} />
      </ProSection>
    </>
  );

  return (
    <CreationFrame
      controls={controls}
      startButton={
        <Button variant="generate" size="lg" className="w-full" disabled={!canGenerate} onClick={() => void generate()}>
          {`${t("studio.generateBtn")} • ${generateSize}`}
        </Button>
      }
      stage={
        <StudioHistory
          image={image}
          jobs={listed}
          shownId={shown?.id}
          onSelect={setSelectedId}
          filter={filter}
          onFilter={setFilter}
          upscaleStatus={upscaleStatus}
          onReuse={reuse}
          onEditFromThis={editFromThis}
          onCompare={setCompare}
        />
      }
      overlays={
        <>
          <CompareOverlay target={compare} onClose={() => setCompare(null)} />
          {licenceOpen ? <ModelLicenceDialog onClose={() => setLicenceOpen(false)} /> : null}
        </>
      }
    />
  );
}

export const Ref2vaScreen = () => <StudioScreen mode="ref2va" />;
export const Fl2vaScreen = () => <StudioScreen mode="fl2va" />;
export const ImageScreen = () => <StudioScreen mode="h3_image" />;
