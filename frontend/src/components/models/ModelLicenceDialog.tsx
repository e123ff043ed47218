import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import * as backend from "../../lib/backend";
import { formatDiskGb, formatMbSize } from "../../lib/format";
import type { LicenseStatus } from "../../lib/types";
import { useAppActions, useAppStore } from "../../store/useAppStore";
import { problemKey } from "../../lib/problems";
import { Button, ErrorDetails, LinkButton, ModalFrame } from "../ui";
import { useLinkOpener } from "../LinkOpener";
import { LICENCE_KEY, LICENSED_FEATURE } from "./modelsModel";

/** The Ideogram 4.6 licence summary; accepting records it and starts the feature's download. */
export function ModelLicenceDialog({ onClose }: { onClose: () => void }) {
  const { t } = useTranslation();
  const { setToast, downloadFeatureModels } = useAppActions();
  const overview = useAppStore((s) => s.modelsOverview);
  const [status, setStatus] = useState<LicenseStatus | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [checked, setChecked] = useState(false);
  const [running, setRunning] = useState(false);
  const link = useLinkOpener();

  useEffect(() => {
    backend
      .getModelLicenseStatus(LICENCE_KEY)
      .then(setStatus)
      .catch((err) => setError(backend.errorText(err)));
  }, []);

  const feature = overview?.features.find((f) => f.featureKey === LICENSED_FEATURE);
  // The table lists what will be downloaded: files already installed are left out of it and of its total.
  const files = (feature?.models ?? []).filter((f) => !f.installed);
  const total = files.reduce((a, f) => a + f.approxSizeMb, 0);
  const missing = feature ? feature.missingApproxMb : total;
  const free = overview ? overview.storage.diskAvailableGb : null;
  const enoughSpace = free === null || free * 1024 >= missing;

  const accept = async () => {
    if (!status) return;
    setRunning(true);
    setError(null);
    try {
      await backend.acceptModelLicense(LICENCE_KEY, status.currentVersion);
      if (await downloadFeatureModels(LICENSED_FEATURE)) {
        setToast(t("ideogram.licenseAccepted"));
        onClose();
      }
    } catch (err) {
      setError(backend.errorText(err));
    } finally {
      setRunning(false);
    }
  };

  return (
    <ModalFrame title={t("ideogram.licenseTitle")} onEscape={running ? undefined : onClose}>
      <p className="text-[var(--text-secondary)]">{t("ideogram.licenseIntro")}</p>
      <table className="w-full">
        <caption className="pb-1 text-left text-[11px] font-semibold text-[var(--text-muted)] uppercase">
          {t("ideogram.licenseFiles")}
        </caption>
        <tbody>
          {files.map((f) => (
            <tr key={f.filename}>
              <td className="py-0.5">{f.displayName}</td>
              <td className="text-right font-mono">{formatMbSize(f.approxSizeMb)}</td>
            </tr>
          ))}
          <tr className="border-t border-[var(--border-subtle)] font-semibold">
            <td className="py-0.5">{t("ideogram.licenseTotal")}</td>
            <td className="text-right font-mono">{formatMbSize(total)}</td>
          </tr>
        </tbody>
      </table>
      <p className="text-[var(--text-muted)]">{t("ideogram.licenseSource")}</p>
      {free !== null ? <p className="text-[var(--text-muted)]">{t("ideogram.licenseDisk", { gb: formatDiskGb(free) })}</p> : null}
      {!enoughSpace ? <p className="text-[var(--status-warn)]">{t("ideogram.licenseNoSpace")}</p> : null}
      <div className="space-y-1 rounded-lg bg-[var(--bg-canvas)] p-3">
        <p className="font-semibold">{t("ideogram.licenseAgreement")}</p>
        <ul className="list-disc space-y-0.5 pl-4 text-[var(--text-secondary)]">
          {[1, 2, 3, 4].map((n) => (
            <li key={n}>{t(`ideogram.licenseTerm${n}`)}</li>
          ))}
        </ul>
        {status ? <LinkButton onClick={() => link.openLink(status.licenseUrl)}>{t("ideogram.licenseReadFull")}</LinkButton> : null}
        {link.fallback}
      </div>
      <label className="flex items-center gap-2">
        <input type="checkbox" checked={checked} onChange={(e) => setChecked(e.target.checked)} />
        {t("ideogram.licenseCheckbox")}
      </label>
      {error ? (
        <div>
          <p className="text-[var(--status-err)]">{t(problemKey("network", error))}</p>
          <ErrorDetails raw={error} />
        </div>
      ) : null}
      <div className="flex justify-end gap-2">
        <Button disabled={running} onClick={onClose}>
          {t("ideogram.licenseCancel")}
        </Button>
        <Button variant="primary" disabled={!status || !checked || !enoughSpace || running} onClick={() => void accept()}>
          {t("ideogram.licenseAccept", { size: formatMbSize(missing) })}
        </Button>
      </div>
      <p className="text-[10px] text-[var(--text-muted)]">{t("ideogram.licenseFootnote")}</p>
    </ModalFrame>
  );
}
