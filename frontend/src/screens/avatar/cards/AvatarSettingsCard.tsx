import { useTranslation } from "react-i18next";
import { Card } from "../../../components/creation";
import { FormRow, ToggleSwitch } from "../../../components/ui";
import { UpscaleAfterRenderToggle } from "../../../components/upscale/UpscaleControls";
import type { UpscaleAvailability } from "../../../lib/types";
import { QualityRows, SecondsSlider, TierSizeRows } from "../../studio/cards/VideoSettingsRows";
import type { Tier } from "../../studio/studioModel";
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
      <TierSizeRows
        aspect={form.aspect}
        tier={form.tier}
        recommended={recommended}
        size={avatarSize(form)}
        order={AVATAR_ASPECTS}
        onAspect={(aspect) => update((f) => ({ ...f, aspect }))}
        onTier={(tier) => update((f) => ({ ...f, tier, tierTouched: true }))}
      />
      <SecondsSlider
        label={t("studio.durationLabel")}
        ariaLabel={t("avatar.durationLabel")}
        title={long ? `${t("avatar.windowHint")} (~${avatarWindowCount(form.seconds)})` : undefined}
        value={form.seconds}
        min={MIN_CLIP_SECONDS}
        max={MAX_CLIP_SECONDS}
        onChange={(seconds) => update((f) => ({ ...f, seconds }))}
        testId="avatar"
      />
      <QualityRows
        value={form.quality}
        onChange={(quality) => update((f) => ({ ...f, quality }))}
        draftFile={DRAFT_MODEL_FILE}
        withHint={false}
      />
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
