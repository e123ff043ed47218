import { useTranslation } from "react-i18next";
import { Card, ChoiceRow } from "../../../components/creation";
import { AspectRatioPicker, FormRow, InlineNote, LinkButton, SegmentedControl, ToggleSwitch } from "../../../components/ui";
import { UpscaleAfterRenderToggle } from "../../../components/upscale/UpscaleControls";
import type { UpscaleAvailability } from "../../../lib/types";
import { useAppActions, useAppStore } from "../../../store/useAppStore";
import { exceedsTier, RESOLUTION_TIERS, TIER_LABEL, TIERS, type Aspect, type Tier } from "../../studio/studioModel";
import {
  AVATAR_ASPECTS,
  avatarSize,
  avatarWindowCount,
  DRAFT_MODEL_FILE,
  LONG_CLIP_SECONDS,
  MAX_CLIP_SECONDS,
  MIN_CLIP_SECONDS,
  type AvatarForm,
} from "../avatarModel";

type Update = (fn: (f: AvatarForm) => AvatarForm) => void;

export function AvatarSettingsCard({
  form,
  update,
  recommended,
  upscaleStatus,
}: {
  form: AvatarForm;
  update: Update;
  recommended: Tier;
  upscaleStatus: UpscaleAvailability | null;
}) {
  const { t } = useTranslation();
  const actions = useAppActions();
  const hardware = useAppStore((s) => s.hardware);
  const overview = useAppStore((s) => s.modelsOverview);
  const tierDims = RESOLUTION_TIERS[recommended][form.aspect];
  const long = form.seconds > LONG_CLIP_SECONDS;
  const draftMissing =
    form.quality === "draft" && !!overview && !overview.allModels.some((m) => m.filename === DRAFT_MODEL_FILE && m.installed);

  return (
    <Card>
      <FormRow label={t("studio.aspectLabel")}>
        <AspectRatioPicker
          value={form.aspect}
          order={[...AVATAR_ASPECTS]}
          onChange={(a) => update((f) => ({ ...f, aspect: a as Aspect }))}
        />
      </FormRow>
      <FormRow
        label={t("studio.resolutionLabel")}
        hint={t("studio.resRecommended", { tier: TIER_LABEL[recommended], dims: `${tierDims[0]}×${tierDims[1]}` })}
      >
        <SegmentedControl
          fullWidth
          ariaLabel={t("studio.resolutionLabel")}
          value={form.tier}
          onChange={(tier) => update((f) => ({ ...f, tier, tierTouched: true }))}
          options={TIERS.map((tier) => ({ value: tier, label: TIER_LABEL[tier] }))}
        />
      </FormRow>
      {exceedsTier(avatarSize(form), recommended, form.aspect) ? (
        <InlineNote>{t("studio.resAboveGpuWarn", { gpu: hardware?.gpu?.name || "GPU" })}</InlineNote>
      ) : null}
      <div
        className="space-y-1 py-1.5"
        title={long ? `${t("avatar.windowHint")} (~${avatarWindowCount(form.seconds)})` : undefined}
        data-testid="avatar-duration"
      >
        <div className="flex items-center justify-between">
          <span className="text-[var(--text-secondary)]">{t("studio.durationLabel")}</span>
          <span className="font-mono text-xs" data-testid="avatar-seconds">{`${form.seconds}s`}</span>
        </div>
        <input
          type="range"
          aria-label={t("avatar.durationLabel")}
          min={MIN_CLIP_SECONDS}
          max={MAX_CLIP_SECONDS}
          step={1}
          value={form.seconds}
          onChange={(e) => update((f) => ({ ...f, seconds: Number(e.target.value) }))}
          className="w-full"
        />
      </div>
      <ChoiceRow
        label={t("studio.qualityLabel")}
        value={form.quality}
        onChange={(quality) => update((f) => ({ ...f, quality }))}
        options={[
          ["draft", "Draft"],
          ["turbo", "Turbo"],
          ["full_quality", "Full"],
        ]}
      />
      {draftMissing ? (
        <InlineNote
          action={
            <LinkButton onClick={() => void actions.downloadSingleModel(DRAFT_MODEL_FILE).then(() => actions.setActiveTab("models"))}>
              {t("studio.draftDownload")}
            </LinkButton>
          }
        >
          {t("studio.draftNeedsModel")}
        </InlineNote>
      ) : null}
      {long ? (
        <FormRow label={t("avatar.colorStabilizeLabel")} hint={t("avatar.colorStabilizeHint")}>
          <ToggleSwitch
            label={t("avatar.colorStabilizeLabel")}
            checked={form.colorStabilize}
            onChange={(colorStabilize) => update((f) => ({ ...f, colorStabilize }))}
          />
        </FormRow>
      ) : null}
      <UpscaleAfterRenderToggle
        value={form.upscaleFactor}
        status={upscaleStatus}
        onChange={(upscaleFactor) => update((f) => ({ ...f, upscaleFactor }))}
      />
    </Card>
  );
}
