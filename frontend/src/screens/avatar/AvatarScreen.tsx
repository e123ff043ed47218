import { Mic } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { BannerStrip, CompareOverlay, CreationFrame, MissingModelsWarning, type CompareTarget } from "../../components/creation";
import { CreationHistory, type CardLook } from "../../components/history/CreationHistory";
import { LOG_EMPTY_AVATAR } from "../../components/history/EngineLog";
import { avatarChips, avatarKindLabel, shownJob } from "../../components/history/historyModel";
import { Button } from "../../components/ui";
import { useUpscaleStatus } from "../../components/upscale/UpscaleControls";
import * as backend from "../../lib/backend";
import type { RecordingHandle } from "../../lib/microphone";
import type { RenderJobRecord } from "../../lib/types";
import { useAppActions, useAppStore } from "../../store/useAppStore";
import { SeedAndNegativeSection } from "../studio/cards/VideoSettingsRows";
import { defaultTierForGpu } from "../studio/studioModel";
import * as M from "./avatarModel";
import { AvatarPromptCard } from "./cards/AvatarPromptCard";
import { AvatarSettingsCard } from "./cards/AvatarSettingsCard";
import { PortraitCard } from "./cards/PortraitCard";
import { SpeechCard } from "./cards/SpeechCard";
import { useVoiceRecorder } from "./useVoiceRecorder";

const CARD_LOOK: CardLook = { kind: avatarKindLabel, chips: avatarChips, promptLines: 1, logEmpty: LOG_EMPTY_AVATAR };

export type AvatarBackend = Pick<typeof backend, "probeMediaDuration" | "saveRecordedAudio">;

/** A portrait and a speech recording made into a lip-synced clip. */
export function AvatarScreen({ api = backend, record }: { api?: AvatarBackend; record?: () => Promise<RecordingHandle> }) {
  const { t } = useTranslation();
  const actions = useAppActions();
  const hardware = useAppStore((s) => s.hardware);
  const overview = useAppStore((s) => s.modelsOverview);
  const renderJobs = useAppStore((s) => s.renderJobs);
  const upscaleStatus = useUpscaleStatus();
  const [form, setForm] = useState<M.AvatarForm>(M.initialAvatarForm);
  const [probing, setProbing] = useState(false);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [compare, setCompare] = useState<CompareTarget | null>(null);
  const probeRun = useRef(0);

  const update = useCallback((fn: (f: M.AvatarForm) => M.AvatarForm) => setForm(fn), []);
  const vram = hardware?.gpu?.vramTotalMb ?? 0;
  const recommended = defaultTierForGpu(vram, false);

  useEffect(() => {
    if (hardware && !form.tierTouched) setForm((f) => (f.tierTouched || f.tier === recommended ? f : { ...f, tier: recommended }));
  }, [hardware, recommended, form.tierTouched]);

  const loadAudio = useCallback(
    async (path: string) => {
      const run = ++probeRun.current;
      setForm((f) => ({ ...f, audio: path, audioLength: null }));
      setProbing(true);
      try {
        const length = await api.probeMediaDuration(path);
        const clip = M.clipForAudio(length);
        if (run === probeRun.current && clip !== null)
          setForm((f) => (f.audio === path ? { ...f, audioLength: length, seconds: clip } : f));
      } catch {
        // the audio stays, without a length
      } finally {
        if (run === probeRun.current) setProbing(false);
      }
    },
    [api],
  );

  const recorder = useVoiceRecorder(t, {
    record,
    save: (wav) => api.saveRecordedAudio(wav),
    onSaved: (path) => void loadAudio(path),
    toast: (text) => actions.setToast(text),
    fail: (err, lead) => actions.showFailure(err, undefined, lead),
  });

  const clearAudio = () => {
    probeRun.current++;
    setProbing(false);
    setForm((f) => ({ ...f, audio: null, audioLength: null }));
  };

  const feature = overview?.features.find((f) => f.featureKey === M.AVATAR_FEATURE);
  const featureMissing = !!feature && !feature.ready;
  const [width, height] = M.avatarSize(form);

  const generate = async () => {
    if (!M.canGenerate(form)) return;
    const job = await actions.submitRender(M.buildAvatarInput(form));
    if (job) setSelectedId(job.id);
  };

  const reuse = (job: RenderJobRecord) => {
    probeRun.current++;
    setProbing(false);
    update((f) => M.reuseAvatarJob(f, job));
    actions.setToast(t("avatar.reusedToast"));
  };

  const listed = useMemo(() => renderJobs.filter((j) => j.source === "avatar"), [renderJobs]);
  const shown = shownJob(listed, selectedId);

  const controls = (
    <>
      <BannerStrip title={t("nav.avatar")} Icon={Mic} banner="avatar" />
      {featureMissing ? (
        <MissingModelsWarning
          feature={feature!}
          onDownload={() => void actions.downloadFeatureModels(M.AVATAR_FEATURE).then(() => actions.setActiveTab("models"))}
        />
      ) : null}
      <PortraitCard form={form} update={update} onAdd={(paths) => update((f) => M.addPictures(f, paths))} />
      <SpeechCard
        form={form}
        probing={probing}
        recorder={recorder}
        onAudio={(path) => void loadAudio(path)}
        onClear={clearAudio}
        onMatch={() => update((f) => ({ ...f, seconds: M.clipForAudio(f.audioLength) ?? f.seconds }))}
      />
      <AvatarPromptCard form={form} update={update} />
      <AvatarSettingsCard form={form} update={update} recommended={recommended} upscaleStatus={upscaleStatus} />
      <SeedAndNegativeSection form={form} update={update} negPlaceholder="blurry, distorted mouth, flickering..." />
    </>
  );

  return (
    <CreationFrame
      columnWidth={364}
      controls={controls}
      startButton={
        <Button variant="generate" size="lg" className="w-full" disabled={!M.canGenerate(form)} onClick={() => void generate()}>
          {`${t("avatar.generateBtn")} • ${width}×${height} • ${M.clampClipSeconds(form.seconds)}s`}
        </Button>
      }
      stage={
        <CreationHistory
          title={t("avatar.historyTitle")}
          empty={{
            icon: <Mic size={20} />,
            title: t("avatar.previewEmpty"),
            hint: t("avatar.emptyHint"),
          }}
          look={CARD_LOOK}
          jobs={listed}
          shownId={shown?.id}
          onSelect={setSelectedId}
          upscaleStatus={upscaleStatus}
          onReuse={reuse}
          onCompare={setCompare}
        />
      }
      overlays={<CompareOverlay target={compare} onClose={() => setCompare(null)} />}
    />
  );
}
