import { useTranslation } from "react-i18next";
import { Card, ChoiceRow } from "../../../components/creation";
import { AspectRatioPicker, FormRow, InlineNote, LinkButton, SegmentedControl, ToggleSwitch } from "../../../components/ui";
import { UpscaleAfterRenderToggle } from "../../../components/upscale/UpscaleControls";
import type { UpscaleAvailability } from "../../../lib/types";
import { useAppActions, useAppStore } from "../../../store/useAppStore";
import { exceedsTier, RESOLUTION_TIERS, TIER_LABEL, TIERS, type Aspect, type Tier } from "../../studio/studioModel";
import { DRAFT_MODEL_FILE, MAX_CLIP_SECONDS, MIN_CLIP_SECONDS, SWAP_ASPECTS, SWAP_LORA_FILE, swapSize, type SwapForm } from "../swapModel";

type Update = (fn: (f: SwapForm) => SwapForm) => void;

export function SwapSettingsCard({
  form,
  update,
  recommended,
  loraInstalled,
  upscaleStatus,
}: {
  form: SwapForm;
  update: Update;
  recommended: Tier;
  loraInstalled: boolean;
  upscaleStatus: UpscaleAvailability | null;
}) {
  const { t } = useTranslation();
  const actions = useAppActions();
  const hardware = useAppStore((s) => s.hardware);
  const overview = useAppStore((s) => s.modelsOverview);
  const tierDims = RESOLUTION_TIERS[recommended][form.aspect];
  const draftMissing =
    form.quality === "draft" && !!overview && !overview.allModels.some((m) => m.filename === DRAFT_MODEL_FILE && m.installed);
  const fetchThenOpenModels = (file: string) => void actions.downloadSingleModel(file).then(() => actions.setActiveTab("models"));

  return (
    <Card>
      <FormRow label={t("studio.aspectLabel")}>
        <AspectRatioPicker value={form.aspect} order={[...SWAP_ASPECTS]} onChange={(a) => update((f) => ({ ...f, aspect: a as Aspect }))} />
      </FormRow>
      <FormRow
        label={t("studio.resolutionLabel")}
        hint={t("studio.resRecommended", { tier: TIER_LABEL[recommended], dims: `${tierDims[0]}×${tierDims[1]}` })}
      >
        <SegmentedControl
          fullWidth
          ariaLabel={t("studio.resolutionLabel")}
          value={form.tier}
          onChange={(tier) => update((f) => ({ ...f, tier }))}
          options={TIERS.map((tier) => ({ value: tier, label: TIER_LABEL[tier] }))}
        />
      </FormRow>
      {exceedsTier(swapSize(form), recommended, form.aspect) ? (
        <InlineNote>{t("studio.resAboveGpuWarn", { gpu: hardware?.gpu?.name || "GPU" })}</InlineNote>
      ) : null}
      <div className="space-y-1 py-1.5">
        <div className="flex items-center justify-between">
          <span className="text-[var(--text-secondary)]">{t("studio.durationLabel")}</span>
          <span className="font-mono text-xs" data-testid="swap-seconds">{`${form.seconds}s`}</span>
        </div>
        <input
          type="range"
          aria-label={t("studio.durationLabel")}
          min={MIN_CLIP_SECONDS}
          max={MAX_CLIP_SECONDS}
          step={1}
          value={form.seconds}
          onChange={(e) => update((f) => ({ ...f, seconds: Number(e.target.value) }))}
          className="w-full"
        />
      </div>
      <ChoiceRow
        label={t("studio.audioLabel")}
        value={form.audioMode}
        onChange={(audioMode) => update((f) => ({ ...f, audioMode }))}
        options={[
          ["forced", t("swap.audioKeepVideo")],
          ["generate", t("swap.audioAuto")],
          ["none", t("swap.audioMute")],
        ]}
      />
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
        <InlineNote action={<LinkButton onClick={() => fetchThenOpenModels(DRAFT_MODEL_FILE)}>{t("studio.draftDownload")}</LinkButton>}>
          {t("studio.draftNeedsModel")}
        </InlineNote>
      ) : null}
      <FormRow label={t("swap.loraLabel")} hint={t("swap.loraHint")}>
        <ToggleSwitch
          label={t("swap.loraLabel")}
          checked={form.loraOn && loraInstalled}
          disabled={!loraInstalled}
          onChange={(loraOn) => update((f) => ({ ...f, loraOn }))}
        />
      </FormRow>
      {!loraInstalled && overview ? (
        <InlineNote action={<LinkButton onClick={() => fetchThenOpenModels(SWAP_LORA_FILE)}>{t("swap.loraDownload")}</LinkButton>}>
          {t("swap.loraMissing")}
        </InlineNote>
      ) : null}
      <UpscaleAfterRenderToggle
        value={form.upscaleFactor}
        status={upscaleStatus}
        onChange={(upscaleFactor) => update((f) => ({ ...f, upscaleFactor }))}
      />
    </Card>
  );
}
