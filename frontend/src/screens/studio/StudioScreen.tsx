import { ChevronDown, ChevronRight, Film, History, ImageIcon, Layers, Lock, Plus, Unlock, X } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { CompareViewer } from "../../components/history/CompareViewer";
import { HistoryPanel } from "../../components/history/HistoryPanel";
import { hasResult, isVideoPath, shownJob, studioJobs, type HistoryFilter } from "../../components/history/historyModel";
import { JobCard } from "../../components/history/JobCard";
import { StudioJobActions, StudioJobFacts, StudioJobMedia } from "../../components/history/StudioJobParts";
import { DROP_RING, useFileDrop } from "../../components/drop/useFileDrop";
import { ModelLicenceDialog } from "../../components/models/ModelLicenceDialog";
import { PromptCopilotButton } from "../../components/PromptCopilotButton";
import {
  Button,
  cx,
  Dropdown,
  FormRow,
  InlineNote,
  LinkButton,
  SectionLabel,
  SegmentedControl,
  TextArea,
  TextInput,
  ToggleSwitch,
  AspectRatioPicker,
} from "../../components/ui";
import { ResultUpscaleAction, UpscaleAfterRenderToggle, useUpscaleStatus } from "../../components/upscale/UpscaleControls";
import * as backend from "../../lib/backend";
import { formatGb } from "../../lib/format";
import type { RenderJobRecord, StudioMode } from "../../lib/types";
import { useAppActions, useAppStore } from "../../store/useAppStore";
import * as M from "./studioModel";

type CompareTarget = { before: string; after: string; isVideo: boolean; width: number; height: number };

const BANNER: Record<StudioMode, { key: string; Icon: typeof Film; tone: string }> = {
  ref2va: { key: "nav.ref2va", Icon: Film, tone: "from-[#2b1d12]" },
  fl2va: { key: "nav.fl2va", Icon: Layers, tone: "from-[#14202b]" },
  h3_image: { key: "nav.image", Icon: ImageIcon, tone: "from-[#221a2b]" },
};

function ModeBanner({ mode }: { mode: StudioMode }) {
  const { t } = useTranslation();
  const { key, Icon, tone } = BANNER[mode];
  return (
    <div className={cx("relative flex h-[150px] shrink-0 items-end overflow-hidden rounded-xl bg-gradient-to-br to-[var(--bg-canvas)] p-4", tone)}>
      <div className="absolute inset-0 bg-gradient-to-t from-black/70 to-transparent" aria-hidden="true" />
      <div className="relative flex items-center gap-2">
        <Icon size={18} />
        <span className="display-title text-lg">{t(key)}</span>
      </div>
    </div>
  );
}

function Card({ title, action, children, className }: { title?: ReactNode; action?: ReactNode; children: ReactNode; className?: string }) {
  return (
    <div className={cx("panel-card space-y-2 p-3", className)}>
      {title !== undefined ? <SectionLabel title={title} action={action} /> : null}
      {children}
    </div>
  );
}

function RemoveButton({ label, onClick }: { label: string; onClick: () => void }) {
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      onClick={onClick}
      className="absolute top-1 right-1 hidden h-5 w-5 items-center justify-center rounded-full bg-black/70 text-white group-hover:flex group-focus-within:flex"
    >
      <X size={12} />
    </button>
  );
}

/** A labelled row with a full-width segmented choice. */
function ChoiceRow<V extends string>({
  label,
  hint,
  value,
  options,
  onChange,
}: {
  label: string;
  hint?: string;
  value: V;
  options: [V, string][];
  onChange: (value: V) => void;
}) {
  return (
    <FormRow label={label} hint={hint}>
      <SegmentedControl fullWidth ariaLabel={label} value={value} onChange={onChange} options={options.map(([v, l]) => ({ value: v, label: l }))} />
    </FormRow>
  );
}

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
  const localLoras = useAppStore((s) => s.loras);
  const renderJobs = useAppStore((s) => s.renderJobs);
  const upscaleStatus = useUpscaleStatus();

  const [form, setForm] = useState<M.StudioForm>(() => M.initialForm(readImageModel(mode)));
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [editSize, setEditSize] = useState<M.Size | null>(null);
  const [licenceOpen, setLicenceOpen] = useState(false);
  const [filter, setFilter] = useState<HistoryFilter>("all");
  const [compare, setCompare] = useState<CompareTarget | null>(null);
  const caret = useRef<{ start: number; end: number } | null>(null);
  const promptBox = useRef<HTMLTextAreaElement>(null);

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

  const addRefs = useCallback(
    (paths: string[]) => {
      setForm((f) => {
        const { refs, capped } = M.addRefs(f.refs, paths, M.isIdeogram(mode, f));
        if (capped) actions.setToast(t("ideogram.refsCapped"));
        return { ...f, refs };
      });
    },
    [mode, actions, t],
  );

  const setImageModel = (imageModel: M.ImageModel) => {
    const capped = imageModel === "ideogram46" && form.refs.length > M.IDEOGRAM_MAX_REFS;
    update((f) => ({ ...f, imageModel, refs: imageModel === "ideogram46" ? f.refs.slice(0, M.IDEOGRAM_MAX_REFS) : f.refs }));
    if (capped) actions.setToast(t("ideogram.refsCapped"));
  };

  const refsDrop = useFileDrop({ accept: mode === "ref2va" ? ["image", "video"] : ["image"], onFiles: addRefs });
  const firstDrop = useFileDrop({ accept: ["image"], max: 1, onFiles: (p) => update((f) => ({ ...f, firstFrame: p[0] })) });
  const lastDrop = useFileDrop({ accept: ["image"], max: 1, onFiles: (p) => update((f) => ({ ...f, lastFrame: p[0] })) });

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

  const generate = async () => {
    if (!canGenerate) return;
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

  const focusPrompt = (at?: number) =>
    requestAnimationFrame(() => {
      const el = promptBox.current;
      if (!el) return;
      el.focus();
      if (at !== undefined) el.setSelectionRange(at, at);
    });

  const insertTag = (tag: string) => {
    const { text, caret: at } = M.insertTagAtCaret(form.prompt, caret.current, tag);
    update((f) => ({ ...f, prompt: text }));
    caret.current = { start: at, end: at };
    focusPrompt(at);
  };

  const rememberCaret = () => {
    const el = promptBox.current;
    if (el) caret.current = { start: el.selectionStart, end: el.selectionEnd };
  };

  const reuse = (job: RenderJobRecord) => {
    update((f) => M.reuseJob(mode, f, job));
    caret.current = null;
    actions.setToast(t("studio.reusedToast"));
  };

  const editFromThis = (job: RenderJobRecord) => {
    update((f) => M.editFromJob(f, job));
    if (filter === "h3") setFilter("all");
    caret.current = null;
    actions.setToast(t("ideogram.editFromThisToast"));
    focusPrompt();
  };

  const listed = useMemo(() => studioJobs(renderJobs, mode, image ? filter : "all"), [renderJobs, mode, image, filter]);
  const shown = shownJob(listed, selectedId);

  const pickRef = async () => {
    const path = await backend.pickMediaFile(mode === "ref2va");
    if (path) addRefs([path]);
  };
  const pickFrame = async (which: "firstFrame" | "lastFrame") => {
    const path = await backend.pickMediaFile(false);
    if (path) update((f) => ({ ...f, [which]: path }));
  };

  const placeholder = ideogram
    ? "ideogram.promptPlaceholder"
    : image
      ? "studio.promptPlaceholderImage"
      : mode === "fl2va"
        ? "studio.promptPlaceholderFl2va"
        : "studio.promptPlaceholder";

  const generateSize = ideogram
    ? ideoKind === "edit" && !editSize
      ? t("ideogram.sizeLockedPending")
      : `${ideoTarget[0]}×${ideoTarget[1]}`
    : `${size[0]}×${size[1]}`;

  const tags = M.refPromptTags(mode, form);
  const draftFile = M.DRAFT_MODEL_FILES[mode];
  const draftMissing =
    !image && form.quality === "draft" && !!draftFile && !!overview && !overview.allModels.some((m) => m.filename === draftFile && m.installed);

  // ---- the control column's pieces ----

  const keyframeTile = (which: "firstFrame" | "lastFrame", drop: ReturnType<typeof useFileDrop>) => {
    const path = form[which];
    const label = t(which === "firstFrame" ? "studio.firstFrame" : "studio.lastFrame");
    return (
      <div {...drop.dropProps} className={cx("group relative aspect-square overflow-hidden rounded-lg", drop.isOver && DROP_RING)}>
        {path ? (
          <>
            <img src={backend.toAssetUrl(path)} alt={label} className="h-full w-full object-cover" />
            <span className="absolute bottom-1 left-1 rounded bg-black/70 px-1.5 text-[10px]">{label}</span>
            <RemoveButton label={t("studio.removeRef")} onClick={() => update((f) => ({ ...f, [which]: null }))} />
          </>
        ) : (
          <button
            type="button"
            onClick={() => void pickFrame(which)}
            className="flex h-full w-full flex-col items-center justify-center gap-1 border border-dashed border-[var(--border-strong)] text-xs text-[var(--text-secondary)] hover:bg-[var(--bg-hover)]"
          >
            <Plus size={16} />
            {label}
          </button>
        )}
      </div>
    );
  };

  const refsCard = (
    <div {...refsDrop.dropProps} className={cx("rounded-xl", refsDrop.isOver && DROP_RING)}>
      <Card title={t(ideogram ? "ideogram.refsLabel" : image ? "studio.refsLabelImage" : "studio.refsLabel")}>
        {form.refs.length === 0 ? (
          <button
            type="button"
            onClick={() => void pickRef()}
            className="flex h-16 w-full items-center justify-center gap-1.5 rounded-lg border border-dashed border-[var(--border-strong)] text-xs text-[var(--text-secondary)] hover:bg-[var(--bg-hover)]"
          >
            <Plus size={14} />
            {`${t("studio.addRef")} · ${t("fileDrop.hint")}`}
          </button>
        ) : (
          <div className="grid grid-cols-3 gap-2">
            {form.refs.map((ref, i) => (
              <div key={`${ref}-${i}`} className="group relative aspect-square overflow-hidden rounded-lg bg-[var(--bg-canvas)]">
                {M.isVideoTile(ref) ? (
                  <div className="flex h-full flex-col items-center justify-center gap-1 p-1 text-center text-[10px] break-all text-[var(--text-secondary)]">
                    <Film size={16} />
                    {M.fileName(ref)}
                  </div>
                ) : (
                  <img src={backend.toAssetUrl(ref)} alt="" className="h-full w-full object-cover" />
                )}
                <span className="absolute bottom-1 left-1 rounded bg-black/70 px-1 font-mono text-[10px]">{M.refBadge(ideogram, ref, i)}</span>
                <RemoveButton label={t("studio.removeRef")} onClick={() => update((f) => ({ ...f, refs: f.refs.filter((_, k) => k !== i) }))} />
              </div>
            ))}
            {!(ideogram && form.refs.length >= M.IDEOGRAM_MAX_REFS) ? (
              <button
                type="button"
                aria-label={t("studio.addRef")}
                title={t("studio.addRef")}
                onClick={() => void pickRef()}
                className="flex aspect-square items-center justify-center rounded-lg border border-dashed border-[var(--border-strong)] text-[var(--text-secondary)] hover:bg-[var(--bg-hover)]"
              >
                <Plus size={16} />
              </button>
            ) : null}
          </div>
        )}
        {ideogram && ideoKind === "edit" ? (
          <FormRow label={t("ideogram.keepBackground")} fit>
            <ToggleSwitch label={t("ideogram.keepBackground")} checked={form.keepBackground} onChange={(keepBackground) => update((f) => ({ ...f, keepBackground }))} />
          </FormRow>
        ) : null}
        {ideogram && ideoKind === "edit" ? (
          <InlineNote tone="muted">{t(form.keepBackground ? "ideogram.keepBackgroundOn" : "ideogram.keepBackgroundOff")}</InlineNote>
        ) : null}
        {ideogram && ideoKind === "combine" ? <InlineNote tone="muted">{t("ideogram.combineNote")}</InlineNote> : null}
      </Card>
    </div>
  );

  const ideogramSizeBlock = (
    <Card title={t("ideogram.sizeLabel")}>
      {ideoKind === "edit" ? (
        <>
          <p className="text-xs text-[var(--text-secondary)]">
            {editSize ? t("ideogram.sizeLocked", { w: editSize[0], h: editSize[1] }) : t("ideogram.sizeLockedPending")}
          </p>
          {editSize && (editSize[0] * editSize[1]) / 1e6 > M.IDEOGRAM_LARGE_EDIT_MP ? (
            <InlineNote>{t("ideogram.largeEditWarn", { mp: ((editSize[0] * editSize[1]) / 1e6).toFixed(1) })}</InlineNote>
          ) : null}
        </>
      ) : (
        <>
          <SegmentedControl
            fullWidth
            ariaLabel={t("ideogram.aspectLabel")}
            value={form.ideoAspect}
            onChange={(ideoAspect) => update((f) => ({ ...f, ideoAspect }))}
            options={M.IDEOGRAM_ASPECTS.map((a) => ({ value: a, label: a }))}
          />
          <SegmentedControl
            fullWidth
            ariaLabel={t("ideogram.detailLabel")}
            value={form.ideoDetail}
            onChange={(ideoDetail) => update((f) => ({ ...f, ideoDetail }))}
            options={M.IDEOGRAM_DETAILS.map((d) => {
              const [w, h] = M.ideogramSize(form.ideoAspect, d);
              return { value: d, label: `${d.toUpperCase()} · ${w}×${h}`, title: t(d === "1k" ? "ideogram.timeNote1k" : "ideogram.timeNote2k") };
            })}
          />
        </>
      )}
    </Card>
  );

  const tierDims = M.RESOLUTION_TIERS[recommended][form.aspect];
  const settingsCard = (
    <Card>
      <FormRow label={t("studio.aspectLabel")}>
        <AspectRatioPicker value={form.aspect} onChange={(a) => update((f) => M.withAspect(mode, f, a as M.Aspect))} />
      </FormRow>
      {image ? (
        <div className="space-y-1 py-1.5">
          <div className="flex items-center justify-between" title={t("studio.imageSizeHint", { max: M.MAX_MEGAPIXELS })}>
            <span className="text-[var(--text-secondary)]">{t("studio.imageSizeLabel")}</span>
            <span className="font-mono text-xs">{`${form.megapixels} MP`}</span>
          </div>
          <input
            type="range"
            aria-label={t("studio.imageSizeLabel")}
            min={0.5}
            max={M.MAX_MEGAPIXELS}
            step={0.5}
            value={form.megapixels}
            onChange={(e) => update((f) => M.withMegapixels(f, Number(e.target.value)))}
            className="w-full"
          />
        </div>
      ) : (
        <FormRow label={t("studio.resolutionLabel")} hint={t("studio.resRecommended", { tier: M.TIER_LABEL[recommended], dims: `${tierDims[0]}×${tierDims[1]}` })}>
          <SegmentedControl
            fullWidth
            ariaLabel={t("studio.resolutionLabel")}
            value={form.tier}
            onChange={(tier) => update((f) => M.withTier(f, tier))}
            options={M.TIERS.map((tier) => ({ value: tier, label: M.TIER_LABEL[tier] }))}
          />
        </FormRow>
      )}
      {M.exceedsTier(size, recommended, form.aspect) ? <InlineNote>{t("studio.resAboveGpuWarn", { gpu: hardware?.gpu?.name || "GPU" })}</InlineNote> : null}
      {!image ? (
        <>
          <FormRow label={t("studio.durationLabel")}>
            <Dropdown
              ariaLabel={t("studio.durationLabel")}
              value={String(M.effectiveSeconds(mode, form, safeLimit))}
              onChange={(v) => update((f) => ({ ...f, seconds: Number(v) }))}
              options={M.durationChoices(form.proOpen, safeLimit).map((s) => ({ value: String(s), label: `${s}s`, meta: `${M.framesFor(s)}f` }))}
            />
          </FormRow>
          <ChoiceRow
            label={t("studio.qualityLabel")}
            hint={t("studio.qualityHint")}
            value={form.quality}
            onChange={(quality) => update((f) => ({ ...f, quality }))}
            options={[
              ["draft", t("studio.qualityDraft")],
              ["turbo", t("studio.qualityTurbo")],
              ["full_quality", t("studio.qualityFull")],
            ]}
          />
          {draftMissing ? (
            <InlineNote
              action={
                <LinkButton
                  onClick={() =>
                    void actions.downloadSingleModel(draftFile!).then(() => actions.setActiveTab("models"))
                  }
                >
                  {t("studio.draftDownload")}
                </LinkButton>
              }
            >
              {t("studio.draftNeedsModel")}
            </InlineNote>
          ) : null}
          <ChoiceRow
            label={t("studio.audioLabel")}
            hint={t("studio.audioHint")}
            value={form.audioMode}
            onChange={(audioMode) => update((f) => ({ ...f, audioMode }))}
            options={[
              ["generate", t("studio.audioAuto")],
              ["forced", t("studio.audioGuide")],
              ["none", t("studio.audioMute")],
            ]}
          />
        </>
      ) : null}
      <UpscaleAfterRenderToggle
        value={form.upscaleFactor}
        status={upscaleStatus}
        onChange={setUpscaleFactor}
      />
    </Card>
  );

  const loraBlock =
    localLoras.length > 0 ? (
      <div className="space-y-2">
        <span className="text-[var(--text-secondary)]">{t("studio.proLoras")}</span>
        <div className="flex flex-wrap gap-1">
          {localLoras.map((l) => {
            const chosen = form.loras.some((c) => c.path === l.path);
            return (
              <button
                key={l.path}
                type="button"
                aria-pressed={chosen}
                onClick={() => update((f) => ({ ...f, loras: M.toggleLora(f.loras, l.path, l.filename) }))}
                className={cx(
                  "rounded-md border px-2 py-0.5 text-[11px]",
                  chosen ? "border-[var(--accent-amber)] text-[var(--text-primary)]" : "border-[var(--border-subtle)] text-[var(--text-secondary)]",
                )}
              >
                {l.filename}
              </button>
            );
          })}
        </div>
        {form.loras.map((l) => {
          const set = (v: number) => {
            const strength = M.clampStrength(v);
            if (strength !== null) update((f) => ({ ...f, loras: f.loras.map((c) => (c.path === l.path ? { ...c, strength } : c)) }));
          };
          return (
            <div key={l.path} className="flex items-center gap-2 text-[11px]">
              <span className="min-w-0 flex-1 truncate">{l.name}</span>
              <input type="range" min={0} max={2} step={0.05} value={l.strength} aria-label={t("studio.loraStrength", { name: l.name })} onChange={(e) => set(Number(e.target.value))} className="w-24" />
              <input
                type="number"
                min={0}
                max={2}
                step={0.05}
                value={l.strength}
                aria-label={t("studio.loraStrength", { name: l.name })}
                onChange={(e) => e.target.value !== "" && set(Number(e.target.value))}
                className="text-field h-7 w-16"
              />
            </div>
          );
        })}
      </div>
    ) : null;

  const seedBox = (
    <label className="flex flex-1 flex-col gap-1">
      <span className="text-[11px] text-[var(--text-muted)]">{t("studio.seed")}</span>
      <TextInput type="number" value={form.seed} onChange={(e) => update((f) => ({ ...f, seed: e.target.value }))} />
    </label>
  );

  const proBody = ideogram ? (
    <div className="space-y-3">
      <div className="flex">{seedBox}</div>
      {loraBlock}
      {localLoras.length > 0 ? <InlineNote tone="muted">{t("ideogram.proLoraNote")}</InlineNote> : null}
      <InlineNote tone="muted">{t("ideogram.proFixedNote")}</InlineNote>
    </div>
  ) : (
    <div className="space-y-3">
      <div className="flex items-center justify-between">
        <span className="text-[var(--text-secondary)]">{t("studio.proResolution")}</span>
        <Button size="xs" title={t(form.aspectLock ? "studio.lockOnTitle" : "studio.lockOffTitle")} onClick={() => update(M.withLockToggled)}>
          {form.aspectLock ? <Lock size={12} /> : <Unlock size={12} />}
          {form.aspectLock ? t("studio.lockOn", { aspect: form.aspect }) : t("studio.lockOff")}
        </Button>
      </div>
      <div className="grid grid-cols-4 gap-1">
        {M.PRO_SIZE_PRESETS[form.aspect].map(([w, h]) => (
          <button
            key={`${w}x${h}`}
            type="button"
            aria-pressed={form.customW === w && form.customH === h}
            onClick={() => update((f) => ({ ...f, customW: w, customH: h }))}
            className={cx(
              "rounded-md border px-1 py-1 font-mono text-[10px]",
              form.customW === w && form.customH === h ? "border-[var(--accent-amber)] text-[var(--text-primary)]" : "border-[var(--border-subtle)] text-[var(--text-secondary)]",
            )}
          >
            {`${w}×${h}`}
          </button>
        ))}
      </div>
      <div className="flex gap-2">
        <label className="flex flex-1 flex-col gap-1">
          <span className="text-[11px] text-[var(--text-muted)]">{t("studio.width")}</span>
          <TextInput
            type="number"
            min={M.MIN_SIDE}
            step={32}
            value={form.customW}
            onChange={(e) => update((f) => M.withTypedWidth(f, Number(e.target.value)))}
            onBlur={() => update(M.withSizeSnapped)}
          />
        </label>
        <label className="flex flex-1 flex-col gap-1">
          <span className="text-[11px] text-[var(--text-muted)]">{t("studio.height")}</span>
          <TextInput
            type="number"
            min={M.MIN_SIDE}
            step={32}
            value={form.customH}
            onChange={(e) => update((f) => M.withTypedHeight(f, Number(e.target.value)))}
            onBlur={() => update(M.withSizeSnapped)}
          />
        </label>
      </div>
      <div className="space-y-1">
        <span className="text-[var(--text-secondary)]">{t("studio.proSampler")}</span>
        <SegmentedControl
          fullWidth
          ariaLabel={t("studio.proSampler")}
          value={form.sampler === "" ? "auto" : form.sampler}
          onChange={(v) => update((f) => ({ ...f, sampler: v === "auto" ? "" : (v as M.Sampler) }))}
          options={[
            { value: "auto", label: t("studio.samplerAuto") },
            { value: "euler", label: "Euler" },
            { value: "lcm", label: "LCM" },
            { value: "piflow", label: "PiFlow" },
          ]}
        />
      </div>
      <div className="flex gap-2">
        {seedBox}
        <label className="flex flex-1 flex-col gap-1">
          <span className="text-[11px] text-[var(--text-muted)]">{t("studio.steps")}</span>
          <TextInput type="number" placeholder={t("studio.autoPlaceholder")} value={form.steps} onChange={(e) => update((f) => ({ ...f, steps: e.target.value }))} />
        </label>
        <label className="flex flex-1 flex-col gap-1">
          <span className="text-[11px] text-[var(--text-muted)]">{t("studio.cfg")}</span>
          <TextInput type="number" step={0.5} placeholder={t("studio.autoPlaceholder")} value={form.cfg} onChange={(e) => update((f) => ({ ...f, cfg: e.target.value }))} />
        </label>
      </div>
      {blocked ? <InlineNote>{t("studio.cfgWindowedWarn")}</InlineNote> : null}
      <label className="flex flex-col gap-1">
        <span className="text-[var(--text-secondary)]">{t("studio.proNegPrompt")}</span>
        <TextArea rows={2} placeholder={t("studio.negPlaceholder")} value={form.negPrompt} onChange={(e) => update((f) => ({ ...f, negPrompt: e.target.value }))} />
      </label>
      {loraBlock}
      <label className="flex items-start gap-2 text-xs">
        <input type="checkbox" checked={form.override} onChange={(e) => update((f) => ({ ...f, override: e.target.checked }))} />
        <span>{t("studio.proOverride")}</span>
      </label>
    </div>
  );

  // ---- the history stage ----

  const historyRight = image ? (
    <SegmentedControl
      value={filter}
      onChange={setFilter}
      options={[
        { value: "all", label: t("ideogram.filterAll") },
        { value: "ideogram46", label: t("ideogram.filterIdeogram") },
        { value: "h3", label: t("ideogram.filterH3") },
      ]}
    />
  ) : (
    <span className="font-mono">{t("studio.shortcut")}</span>
  );

  const cardExtras = (job: RenderJobRecord, isShown: boolean) => {
    const ideogramJob = job.imageModel === "ideogram46";
    const refs = Array.isArray(job.refs) ? (job.refs as string[]) : [];
    return (
      <>
        {image && hasResult(job) ? (
          <Button size="xs" onClick={() => editFromThis(job)}>
            {t("ideogram.editFromThis")}
          </Button>
        ) : null}
        {image && ideogramJob && refs.length === 1 && hasResult(job) ? (
          <Button
            size="xs"
            onClick={() => setCompare({ before: refs[0], after: job.outputPath!, isVideo: false, width: job.width, height: job.height })}
          >
            {t("ideogram.compare")}
          </Button>
        ) : null}
        {isShown ? (
          <ResultUpscaleAction
            job={job}
            status={upscaleStatus}
            onCompare={(j) =>
              setCompare({ before: j.upscaleSourcePath!, after: j.outputPath!, isVideo: isVideoPath(j.outputPath), width: j.width, height: j.height })
            }
          />
        ) : null}
      </>
    );
  };

  return (
    <div className="flex h-full min-h-0 w-full">
      <aside className="flex w-[356px] shrink-0 flex-col gap-3 overflow-y-auto border-r border-[var(--border-subtle)] p-3 text-[13px]">
        <ModeBanner mode={mode} />
        {image ? (
          <div role="radiogroup" aria-label={t("ideogram.modelLabel")} className="grid grid-cols-2 gap-2">
            {(["h3", "ideogram46"] as const).map((m) => (
              <button
                key={m}
                type="button"
                role="radio"
                aria-checked={form.imageModel === m}
                onClick={() => setImageModel(m)}
                className={cx(
                  "panel-card p-2 text-left",
                  form.imageModel === m && "shadow-[inset_0_0_0_1px_var(--accent-amber)]",
                )}
              >
                <div className="text-xs font-semibold">{t(m === "h3" ? "ideogram.modelH3" : "ideogram.modelIdeogram")}</div>
                <div className="text-[10px] text-[var(--text-muted)]">{t(m === "h3" ? "ideogram.modelH3Sub" : "ideogram.modelIdeogramSub")}</div>
              </button>
            ))}
          </div>
        ) : null}
        {featureMissing ? (
          <div className="space-y-2 rounded-xl border border-[color-mix(in_srgb,var(--status-warn)_40%,transparent)] p-3 text-xs text-[var(--status-warn)]">
            <p>{t("studio.missingModelsWarn", { count: feature!.missingCount, gb: formatGb(feature!.missingApproxMb) })}</p>
            <Button size="xs" onClick={() => void runDownloadFlow()}>
              {t("studio.downloadNow")}
            </Button>
          </div>
        ) : null}
        <Card>
          <div className="flex min-h-6 items-center justify-between gap-2">
            <span className="text-[11px] font-semibold tracking-wide text-[var(--text-muted)] uppercase">{t("studio.promptLabel")}</span>
            <PromptCopilotButton
              value={form.prompt}
              buildRequest={() => M.buildEnhanceRequest(mode, form)}
              onEnhanced={(text) => {
                update((f) => ({ ...f, prompt: text }));
                caret.current = null;
              }}
            />
          </div>
          {tags.length > 0 ? (
            <div className="flex flex-wrap gap-1">
              {tags.map((tag) => (
                <button
                  key={tag}
                  type="button"
                  onMouseDown={(e) => e.preventDefault()}
                  onClick={() => insertTag(tag)}
                  className="rounded bg-[var(--bg-elevated)] px-1.5 py-0.5 font-mono text-[10px] whitespace-nowrap text-[var(--text-secondary)] hover:text-[var(--text-primary)]"
                >
                  {tag}
                </button>
              ))}
            </div>
          ) : null}
          <textarea
            ref={promptBox}
            className="text-field w-full resize-y"
            rows={5}
            aria-label={t("studio.promptLabel")}
            placeholder={t(placeholder)}
            value={form.prompt}
            onChange={(e) => {
              update((f) => ({ ...f, prompt: e.target.value }));
              caret.current = { start: e.target.selectionStart, end: e.target.selectionEnd };
            }}
            onSelect={rememberCaret}
            onKeyDown={(e) => {
              if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
                e.preventDefault();
                void generate();
              }
            }}
          />
          {M.showRefTagHint(mode, form) ? <InlineNote tone="muted">{t("studio.refTagHint")}</InlineNote> : null}
        </Card>
        {mode === "fl2va" ? (
          <Card title={t("studio.keyframes")}>
            <div className="grid grid-cols-2 gap-2">
              {keyframeTile("firstFrame", firstDrop)}
              {keyframeTile("lastFrame", lastDrop)}
            </div>
          </Card>
        ) : (
          refsCard
        )}
        {ideogram ? (
          <>
            {ideogramSizeBlock}
            <Card>
              <UpscaleAfterRenderToggle value={form.upscaleFactor} status={upscaleStatus} onChange={setUpscaleFactor} />
            </Card>
          </>
        ) : (
          settingsCard
        )}
        <div className="panel-card p-3">
          <button
            type="button"
            aria-expanded={form.proOpen}
            onClick={() => update((f) => M.withProToggled(mode, f))}
            className="flex w-full items-center justify-between text-xs font-semibold"
          >
            {t("studio.proMode")}
            {form.proOpen ? <ChevronDown size={14} /> : <ChevronRight size={14} />}
          </button>
          {form.proOpen ? <div className="mt-3">{proBody}</div> : null}
        </div>
        <div className="sticky bottom-0 -mx-3 -mb-3 mt-auto bg-[var(--bg-canvas)] p-3 pt-2">
          <Button variant="generate" size="lg" className="w-full" disabled={!canGenerate} onClick={() => void generate()}>
            {`${t("studio.generateBtn")} • ${generateSize}`}
          </Button>
        </div>
      </aside>
      <HistoryPanel
        title={t("studio.historyTitle")}
        count={listed.length}
        right={historyRight}
        empty={{ icon: <History size={20} />, title: t("studio.previewEmpty"), hint: t("studio.shortcutHint") }}
      >
        {listed.map((job) => {
          const isShown = job.id === shown?.id;
          return (
            <JobCard
              key={job.id}
              job={job}
              selected={isShown}
              onSelect={setSelectedId}
              label={job.prompt}
              media={
                <StudioJobMedia
                  job={job}
                  shown={isShown}
                  progressNote={image && job.imageModel === "ideogram46" ? t("ideogram.progressNote") : undefined}
                />
              }
              facts={<StudioJobFacts job={job} shown={isShown} />}
              actions={<StudioJobActions job={job} onReuse={reuse} extra={cardExtras(job, isShown)} />}
            />
          );
        })}
      </HistoryPanel>
      {compare ? (
        <CompareViewer
          beforeSrc={backend.toAssetUrl(compare.before)}
          afterSrc={backend.toAssetUrl(compare.after)}
          isVideo={compare.isVideo}
          width={compare.width}
          height={compare.height}
          onClose={() => setCompare(null)}
        />
      ) : null}
      {licenceOpen ? <ModelLicenceDialog onClose={() => setLicenceOpen(false)} /> : null}
    </div>
  );
}

export const Ref2vaScreen = () => <StudioScreen mode="ref2va" />;
export const Fl2vaScreen = () => <StudioScreen mode="fl2va" />;
export const ImageScreen = () => <StudioScreen mode="h3_image" />;
