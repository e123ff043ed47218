import { Check, CheckCircle2, Download } from "lucide-react";
import { useTranslation } from "react-i18next";
import { featureProgress, LICENSED_FEATURE } from "../../components/models/modelsModel";
import { Button, StatusDot } from "../../components/ui";
import { formatBytes, formatMbSize } from "../../lib/format";
import type { FeatureReadiness, ModelEntryStatus } from "../../lib/types";
import { useAppActions, useAppStore } from "../../store/useAppStore";
import type { LicenceGate } from "./useLicenceGate";

/** A file's size as the lists show it: what is on disk, else the catalogue's size. */
export const fileSize = (m: ModelEntryStatus) => (m.installed ? formatBytes(m.installedBytes) : formatMbSize(m.approxSizeMb));

/** What a feature needs, what is on disk, and the one button that fetches the rest. */
export function FeatureCard({ feature, gate }: { feature: FeatureReadiness; gate: LicenceGate }) {
  const { t } = useTranslation();
  const { downloadFeatureModels } = useAppActions();
  const tasks = useAppStore((s) => s.downloadTasks);
  const progress = featureProgress(feature, tasks);
  const name = `models.features.${feature.featureKey}`;

  let end;
  if (feature.ready) {
    end = (
      <div className="flex items-center justify-center gap-1.5 rounded-lg bg-[color-mix(in_srgb,var(--status-ok)_14%,transparent)] py-2 text-[var(--status-ok)]">
        <CheckCircle2 size={14} />
        {t("models.featureReady")}
      </div>
    );
  } else if (progress.busy) {
    end = (
      <Button className="w-full" disabled>
        {t("models.downloadingFeature", { percent: progress.percent.toFixed(0) })}
      </Button>
    );
  } else if (!feature.hasEnoughDiskSpace) {
    end = (
      <Button className="w-full" disabled>
        {t("models.notEnoughDisk")}
      </Button>
    );
  } else {
    end = (
      <Button
        variant="primary"
        className="w-full"
        onClick={() => void gate(feature.featureKey === LICENSED_FEATURE, () => downloadFeatureModels(feature.featureKey))}
      >
        <Download size={14} />
        {`${t("models.downloadMissing")} (${formatMbSize(feature.missingApproxMb)})`}
      </Button>
    );
  }

  return (
    <section className="panel-card flex flex-col gap-2 p-3 text-xs" data-feature={feature.featureKey}>
      <div className="flex items-start gap-2">
        <StatusDot tone={feature.ready ? "ok" : "warn"} className="mt-1.5" />
        <div className="min-w-0">
          <h3 className="text-[13px] font-semibold">{t(`${name}.name`)}</h3>
          <p className="text-[var(--text-muted)]">{t(`${name}.desc`)}</p>
        </div>
      </div>
      <ul className="space-y-1">
        {feature.models.map((m) => (
          <li key={m.filename} className="flex items-center gap-2">
            <Check size={12} className={m.installed ? "text-[var(--status-ok)]" : "invisible"} aria-hidden="true" />
            <span className="min-w-0 flex-1 truncate">{m.displayName}</span>
            <span className="font-mono text-[var(--text-muted)]">{fileSize(m)}</span>
          </li>
        ))}
      </ul>
      <div className="mt-auto pt-1">{end}</div>
    </section>
  );
}
