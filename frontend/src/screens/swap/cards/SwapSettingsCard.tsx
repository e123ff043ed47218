import { useTranslation } from "react-i18next";
import { Card, ChoiceRow } from "../../../components/creation";
import { FormRow, InlineNote, LinkButton, ToggleSwitch } from "../../../components/ui";
import { UpscaleAfterRenderToggle } from "../../../components/upscale/UpscaleControls";
import type { UpscaleAvailability } from "../../../lib/types";
import { useAppActions, useAppStore } from "../../../store/useAppStore";
import { QualityRows, SecondsSlider, TierSizeRows } from "../../studio/cards/VideoSettingsRows";
import type { Tier } from "../../studio/studioModel";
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
  const overview = useAppStore((s) => s.modelsOverview);

  return (
    <Card>
      <TierSizeRows
        aspect={form.aspect}
        tier={form.tier}
        recommended={recommended}
        size={swapSize(form)}
        order={SWAP_ASPECTS}
        onAspect={(aspect) => update((f) => ({ ...f, aspect }))}
        onTier={(tier) => update((f) => ({ ...f, tier }))}
      />
      <SecondsSlider
        label={t("studio.durationLabel")}
        ariaLabel={t("swap.durationLabel")}
        value={form.seconds}
        min={MIN_CLIP_SECONDS}
        max={MAX_CLIP_SECONDS}
        onChange={(seconds) => update((f) => ({ ...f, seconds }))}
        testId="swap"
      />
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
      <QualityRows value={form.quality} onChange={(quality) => update((f) => ({ ...f, quality }))} draftFile={DRAFT_MODEL_FILE} />
      <FormRow label={t("swap.loraLabel")} hint={t("swap.loraHint")}>
        <ToggleSwitch
          label={t("swap.loraLabel")}
          checked={form.loraOn && loraInstalled}
          disabled={!loraInstalled}
          onChange={(loraOn) => update((f) => ({ ...f, loraOn }))}
        />
      </FormRow>
      {!loraInstalled && overview ? (
        <InlineNote
          action={
            <LinkButton onClick={() => void actions.downloadSingleModel(SWAP_LORA_FILE).then(() => actions.setActiveTab("models"))}>
              {t("swap.loraDownload")}
            </LinkButton>
          }
        >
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
