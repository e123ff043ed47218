// Settings rows the video creation screens share: aspect and resolution
// tier with the recommendation, the clip-length slider, the quality choice
// with its Draft-model notice, and the Pro section with its seed and negative prompt.
import { useTranslation } from "react-i18next";
import { ChoiceRow, ProSection } from "../../../components/creation";
import { AspectRatioPicker, FormRow, InlineNote, LinkButton, SegmentedControl, TextArea, TextInput } from "../../../components/ui";
import { useAppActions, useAppStore } from "../../../store/useAppStore";
import { exceedsTier, RESOLUTION_TIERS, TIER_LABEL, TIERS, type Aspect, type Quality, type Size, type Tier } from "../studioModel";

/** Aspect and tier, the recommended tier as the hint and a warning above it. */
export function TierSizeRows({
  aspect,
  tier,
  recommended,
  size,
  order,
  onAspect,
  onTier,
}: {
  aspect: Aspect;
  tier: Tier;
  recommended: Tier;
  size: Size;
  order: readonly Aspect[];
  onAspect: (aspect: Aspect) => void;
  onTier: (tier: Tier) => void;
}) {
  const { t } = useTranslation();
  const hardware = useAppStore((s) => s.hardware);
  const tierDims = RESOLUTION_TIERS[recommended][aspect];
  return (
    <>
      <FormRow label={t("studio.aspectLabel")}>
        <AspectRatioPicker value={aspect} order={[...order]} onChange={(a) => onAspect(a as Aspect)} />
      </FormRow>
      <FormRow
        label={t("studio.resolutionLabel")}
        hint={t("studio.resRecommended", { tier: TIER_LABEL[recommended], dims: `${tierDims[0]}×${tierDims[1]}` })}
      >
        <SegmentedControl
          fullWidth
          ariaLabel={t("studio.resolutionLabel")}
          value={tier}
          onChange={onTier}
          options={TIERS.map((v) => ({ value: v, label: TIER_LABEL[v] }))}
        />
      </FormRow>
      {exceedsTier(size, recommended, aspect) ? (
        <InlineNote>{t("studio.resAboveGpuWarn", { gpu: hardware?.gpu?.name || "GPU" })}</InlineNote>
      ) : null}
    </>
  );
}

/** A whole-second slider with its value shown as "Ns". */
export function SecondsSlider({
  label,
  ariaLabel = label,
  value,
  min,
  max,
  onChange,
  testId,
  title,
}: {
  label: string;
  ariaLabel?: string;
  value: number;
  min: number;
  max: number;
  onChange: (seconds: number) => void;
  testId: string;
  title?: string;
}) {
  return (
    <div className="space-y-1 py-1.5" title={title} data-testid={`${testId}-duration`}>
      <div className="flex items-center justify-between">
        <span className="text-[var(--text-secondary)]">{label}</span>
        <span className="font-mono text-xs" data-testid={`${testId}-seconds`}>{`${value}s`}</span>
      </div>
      <input
        type="range"
        aria-label={ariaLabel}
        min={min}
        max={max}
        step={1}
        value={value}
        onChange={(e) => onChange(Number(e.target.value))}
        className="w-full"
      />
    </div>
  );
}

/** Draft, Turbo or Full, and the Draft model's download when Draft is chosen without it. */
export function QualityRows({
  value,
  onChange,
  draftFile,
  withHint = true,
}: {
  value: Quality;
  onChange: (quality: Quality) => void;
  draftFile: string | null | undefined;
  withHint?: boolean;
}) {
  const { t } = useTranslation();
  const actions = useAppActions();
  const overview = useAppStore((s) => s.modelsOverview);
  const draftMissing =
    value === "draft" && !!draftFile && !!overview && !overview.allModels.some((m) => m.filename === draftFile && m.installed);
  return (
    <>
      <ChoiceRow
        label={t("studio.qualityLabel")}
        hint={withHint ? t("studio.qualityHint") : undefined}
        value={value}
        onChange={onChange}
        options={[
          ["draft", "Draft"],
          ["turbo", "Turbo"],
          ["full_quality", "Full"],
        ]}
      />
      {draftMissing ? (
        <InlineNote
          action={
            <LinkButton onClick={() => void actions.downloadSingleModel(draftFile!).then(() => actions.setActiveTab("models"))}>
              {t("studio.draftDownload")}
            </LinkButton>
          }
        >
          {t("studio.draftNeedsModel")}
        </InlineNote>
      ) : null}
    </>
  );
}

type ProFields = { proOpen: boolean; seed: string; negPrompt: string };

/** The Pro section, opened and closed from the form, with the seed and negative prompt fields. */
export function SeedAndNegativeSection<F extends ProFields>({
  form,
  update,
  negPlaceholder,
}: {
  form: F;
  update: (change: (f: F) => F) => void;
  negPlaceholder: string;
}) {
  const { t } = useTranslation();
  return (
    <ProSection open={form.proOpen} onToggle={() => update((f) => ({ ...f, proOpen: !f.proOpen }))}>
      <div className="space-y-3 text-xs">
        <label className="flex flex-col gap-1">
          <span className="text-[var(--text-secondary)]">{t("studio.seedRandom")}</span>
          <TextInput type="number" value={form.seed} onChange={(e) => update((f) => ({ ...f, seed: e.target.value }))} />
        </label>
        <label className="flex flex-col gap-1">
          <span className="text-[var(--text-secondary)]">{t("studio.proNegPrompt")}</span>
          <TextArea
            rows={2}
            placeholder={negPlaceholder}
            value={form.negPrompt}
            onChange={(e) => update((f) => ({ ...f, negPrompt: e.target.value }))}
          />
        </label>
      </div>
    </ProSection>
  );
}
