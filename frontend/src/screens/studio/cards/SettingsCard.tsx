import { useTranslation } from "react-i18next";
import { Card, ChoiceRow } from "../../../components/creation";
import { AspectRatioPicker, Dropdown, FormRow, InlineNote, SegmentedControl } from "../../../components/ui";
import { UpscaleAfterRenderToggle } from "../../../components/upscale/UpscaleControls";
import type { UpscaleAvailability } from "../../../lib/types";
import { useAppStore } from "../../../store/useAppStore";
import * as M from "../studioModel";
import type { StudioCardProps } from "./formProps";
import { QualityRows } from "./VideoSettingsRows";

/** What the screen already worked out about the machine and the size. */
export interface SettingsFacts {
  recommended: M.Tier;
  safeLimit: number;
  size: M.Size;
  upscaleStatus: UpscaleAvailability | null;
}

/**
 * The MiniMax-H3 settings: aspect, size (megapixels for pictures, a tier for
 * video), then for video the duration, quality and audio; last the upscale
 * switch.
 */
export function SettingsCard({
  mode,
  form,
  update,
  facts,
  onUpscaleFactor,
}: StudioCardProps & { facts: SettingsFacts; onUpscaleFactor: (factor: number) => void }) {
  const { t } = useTranslation();
  const hardware = useAppStore((s) => s.hardware);
  const { recommended, safeLimit, size, upscaleStatus } = facts;
  const image = M.isImageMode(mode);
  const tierDims = M.RESOLUTION_TIERS[recommended][form.aspect];
  const draftFile = M.DRAFT_MODEL_FILES[mode];

  return (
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
        <FormRow
          label={t("studio.resolutionLabel")}
          hint={t("studio.resRecommended", { tier: M.TIER_LABEL[recommended], dims: `${tierDims[0]}×${tierDims[1]}` })}
        >
          <SegmentedControl
            fullWidth
            ariaLabel={t("studio.resolutionLabel")}
            value={form.tier}
            onChange={(tier) => update((f) => M.withTier(f, tier))}
            options={M.TIERS.map((tier) => ({ value: tier, label: M.TIER_LABEL[tier] }))}
          />
        </FormRow>
      )}
      {M.exceedsTier(size, recommended, form.aspect) ? (
        <InlineNote>{t("studio.resAboveGpuWarn", { gpu: hardware?.gpu?.name || "GPU" })}</InlineNote>
      ) : null}
      {!image ? (
        <>
          <FormRow label={t("studio.durationLabel")}>
            <Dropdown
              ariaLabel={t("studio.durationLabel")}
              value={String(M.effectiveSeconds(mode, form, safeLimit))}
              onChange={(v) => update((f) => ({ ...f, seconds: Number(v) }))}
              options={M.durationChoices(form.proOpen, safeLimit).map((s) => ({
                value: String(s),
                label: `${s}s`,
                meta: `${M.framesFor(s)}f`,
              }))}
            />
          </FormRow>
          <QualityRows value={form.quality} onChange={(quality) => update((f) => ({ ...f, quality }))} draftFile={draftFile} />
          <ChoiceRow
            label={t("studio.audioLabel")}
            hint={t("studio.audioHint")}
            value={form.audioMode}
            onChange={(audioMode) => update((f) => ({ ...f, audioMode }))}
            options={[
              ["generate", "Auto"],
              ["forced", "Guide"],
              ["none", "Mute"],
            ]}
          />
        </>
      ) : null}
      <UpscaleAfterRenderToggle value={form.upscaleFactor} status={upscaleStatus} onChange={onUpscaleFactor} />
    </Card>
  );
}
