import { useTranslation } from "react-i18next";
import { AboveGpuNote, Card, QualityRow, TierRow } from "../../../components/creation";
import { AspectRatioPicker, FormRow, ToggleSwitch } from "../../../components/ui";
import { UpscaleAfterRenderToggle } from "../../../components/upscale/UpscaleControls";
import type { UpscaleAvailability } from "../../../lib/types";
import { exceedsTier, RESOLUTION_TIERS, TIER_CHOICES, TIER_LABEL, type Aspect, type Tier } from "../../studio/studioModel";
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
  const long = form.seconds > LONG_CLIP_SECONDS;

  return (
    <Card>
      <FormRow label={t("studio.aspectLabel")}>
        <AspectRatioPicker
          value={form.aspect}
          order={[...AVATAR_ASPECTS]}
          onChange={(a) => update((f) => ({ ...f, aspect: a as Aspect }))}
        />
      </FormRow>
      <TierRow
        value={form.tier}
        tiers={TIER_CHOICES}
        recommended={{ label: TIER_LABEL[recommended], size: RESOLUTION_TIERS[recommended][form.aspect] }}
        onChange={(tier) => update((f) => ({ ...f, tier, tierTouched: true }))}
      />
      <AboveGpuNote show={exceedsTier(avatarSize(form), recommended, form.aspect)} />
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
      <QualityRow value={form.quality} onChange={(quality) => update((f) => ({ ...f, quality }))} draftFile={DRAFT_MODEL_FILE} />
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
