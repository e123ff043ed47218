// Rows of the settings card that the video creation screens share: the size
// tier with the machine's recommendation, the note for a size above it, and
// the quality with the Draft model's download offer.
import { useTranslation } from "react-i18next";
import { useAppActions, useAppStore } from "../../store/useAppStore";
import { InlineNote, LinkButton } from "../ui";
import { ChoiceRow } from "./ChoiceRow";

export type QualityPreset = "draft" | "turbo" | "full_quality";

/** The tier choice; its hint names the recommended tier and its size. */
export function TierRow<T extends string>({
  value,
  tiers,
  recommended,
  onChange,
}: {
  value: T;
  tiers: [T, string][];
  recommended: { label: string; size: readonly [number, number] };
  onChange: (tier: T) => void;
}) {
  const { t } = useTranslation();
  return (
    <ChoiceRow
      label={t("studio.resolutionLabel")}
      hint={t("studio.resRecommended", { tier: recommended.label, dims: `${recommended.size[0]}×${recommended.size[1]}` })}
      value={value}
      options={tiers}
      onChange={onChange}
    />
  );
}

/** Shown when the chosen size is above what the machine's card is recommended for. */
export function AboveGpuNote({ show }: { show: boolean }) {
  const { t } = useTranslation();
  const hardware = useAppStore((s) => s.hardware);
  return show ? <InlineNote>{t("studio.resAboveGpuWarn", { gpu: hardware?.gpu?.name || "GPU" })}</InlineNote> : null;
}

/** Draft, Turbo or Full; with Draft and its model file (`draftFile`) not installed, the offer to download it. */
export function QualityRow({
  value,
  onChange,
  hint,
  draftFile,
}: {
  value: QualityPreset;
  onChange: (quality: QualityPreset) => void;
  hint?: string;
  draftFile: string | undefined;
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
        hint={hint}
        value={value}
        onChange={onChange}
        options={[
          ["draft", t("studio.qualityDraft")],
          ["turbo", t("studio.qualityTurbo")],
          ["full_quality", t("studio.qualityFull")],
        ]}
      />
      {draftMissing ? (
        <InlineNote
          action={
            <LinkButton onClick={() => void actions.downloadSingleModel(draftFile).then(() => actions.setActiveTab("models"))}>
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
