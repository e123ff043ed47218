import { RefreshCw } from "lucide-react";
import { useTranslation } from "react-i18next";
import { problemKey } from "../../lib/problems";
import { useAppStore } from "../../store/useAppStore";
import { useLinkOpener } from "../LinkOpener";
import { Button, ErrorDetails, LinkButton } from "../ui";
import { aboutStatus, formatCheckedTime } from "./updaterModel";
import { useUpdaterActions, type UpdaterBackend } from "./useUpdaterActions";

/** The settings card with the running version, the last check and a check button. */
export function UpdaterAboutCard({ api }: { api?: UpdaterBackend }) {
  const { t, i18n } = useTranslation();
  const status = useAppStore((s) => s.updater);
  const { busy, check } = useUpdaterActions(api);
  const link = useLinkOpener();
  const checking = status?.phase.phase === "checking";
  const line = aboutStatus(status);
  const off = line === "off";

  const statusLine =
    line === "off" ? (
      t("updater.about.off")
    ) : line === "error" && status?.phase.phase === "error" ? (
      <span className="text-[var(--status-err)]">
        {t("updater.banner.error", { message: t(problemKey("network", status.phase.message)) })}
      </span>
    ) : line === "available" ? (
      t("updater.about.available", { version: status?.available?.version })
    ) : line === "upToDate" ? (
      t("updater.about.upToDate")
    ) : null;

  const rows: [string, string][] = [
    [t("updater.about.currentVersion"), status?.currentVersion || "–"],
    [t("updater.about.lastChecked"), formatCheckedTime(status?.lastCheckedAt, i18n.language, t("updater.about.never"))],
    [t("updater.about.catalogSource"), status ? t(`updater.about.source.${status.catalogSource}`) : "–"],
  ];

  return (
    <section className="panel-card space-y-3 p-4" data-testid="updater-card">
      <h3 className="text-[13px] font-semibold">{t("updater.about.title")}</h3>
      {status?.baseUrlOverride ? (
        <p className="text-xs text-[var(--accent-highlight)]">{t("updater.about.baseUrlOverride", { url: status.baseUrlOverride })}</p>
      ) : null}
      <dl className="space-y-1 text-xs">
        {rows.map(([label, value]) => (
          <div key={label} className="flex justify-between gap-3">
            <dt className="text-[var(--text-muted)]">{label}</dt>
            <dd className="text-right text-[var(--text-secondary)]">{value}</dd>
          </div>
        ))}
      </dl>
      <div className="flex flex-wrap items-center gap-3">
        <Button onClick={() => void check()} disabled={busy || checking || !status || off}>
          <RefreshCw size={13} className={busy || checking ? "animate-spin" : undefined} />
          {busy || checking ? t("updater.about.checking") : t("updater.about.checkNow")}
        </Button>
        {statusLine ? (
          <span className="text-xs text-[var(--text-secondary)]" data-testid="updater-status-line">
            {statusLine}
          </span>
        ) : null}
      </div>
      {status?.phase.phase === "error" ? <ErrorDetails raw={status.phase.message} /> : null}
      {status?.lastCheckError && status.phase.phase !== "error" ? (
        <div className="space-y-1">
          <p className="text-xs text-[var(--status-warn)]">
            {t("updater.about.lastCheckError", { message: t(problemKey("network", status.lastCheckError)) })}
          </p>
          <ErrorDetails raw={status.lastCheckError} />
        </div>
      ) : null}
      {status?.manualDownloadUrl ? (
        <LinkButton onClick={() => link.openLink(status.manualDownloadUrl!)}>{t("updater.manualDownload")}</LinkButton>
      ) : null}
      {link.fallback}
    </section>
  );
}
