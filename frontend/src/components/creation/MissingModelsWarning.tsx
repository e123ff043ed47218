import { useTranslation } from "react-i18next";
import { formatMbSize } from "../../lib/format";
import type { FeatureReadiness } from "../../lib/types";
import { Button } from "../ui";

/** Says how many model files the screen's feature still lacks, with a button that fetches them. */
export function MissingModelsWarning({ feature, onDownload }: { feature: FeatureReadiness; onDownload: () => void }) {
  const { t } = useTranslation();
  return (
    <div className="space-y-2 rounded-xl border border-[color-mix(in_srgb,var(--status-warn)_40%,transparent)] p-3 text-xs text-[var(--status-warn)]">
      <p>{t("studio.missingModelsWarn", { count: feature.missingCount, gb: formatMbSize(feature.missingApproxMb) })}</p>
      <Button size="xs" onClick={onDownload}>
        {t("studio.downloadNow")}
      </Button>
    </div>
  );
}
