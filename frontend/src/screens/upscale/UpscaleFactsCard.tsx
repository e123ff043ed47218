import { useTranslation } from "react-i18next";
import { Card } from "../../components/creation";
import { FormRow, InlineNote } from "../../components/ui";
import { UpscaleNeedsNote } from "../../components/upscale/UpscaleControls";
import type { UpscaleAvailability } from "../../lib/types";
import { useAppStore } from "../../store/useAppStore";
import type { MediaSize } from "./UpscaleInputCard";
import { inputSizeText, resultSize, UPSCALE_SCALE } from "./upscaleModel";

/** Sizes before and after, the low-VRAM setting, and why the upscale cannot start yet. */
export function UpscaleFactsCard({
  size,
  tooLargeCap,
  status,
}: {
  size: MediaSize | null;
  /** The limit the input is above, or null. */
  tooLargeCap: number | null;
  status: UpscaleAvailability | null;
}) {
  const { t } = useTranslation();
  const lowVram = useAppStore((s) => !!s.settings?.upscaleLowVram);
  return (
    <Card>
      <FormRow label={t("upscale.sizeIn")} fit>
        <span className="font-mono" data-testid="upscale-size-in">
          {inputSizeText(size) ?? "–"}
        </span>
      </FormRow>
      <FormRow label={t("upscale.sizeOut")} fit>
        <span className="font-mono" data-testid="upscale-size-out">
          {resultSize(size) ?? "–"}
        </span>
      </FormRow>
      <FormRow label={t("upscale.lowVramShort")} hint={t("upscale.lowVramDesc")} fit>
        <span>{t(lowVram ? "upscale.on" : "upscale.off")}</span>
      </FormRow>
      {tooLargeCap !== null ? <InlineNote>{t("upscale.tooLargeFor", { scale: UPSCALE_SCALE, cap: tooLargeCap })}</InlineNote> : null}
      {status && !status.ready ? <UpscaleNeedsNote status={status} /> : null}
    </Card>
  );
}
