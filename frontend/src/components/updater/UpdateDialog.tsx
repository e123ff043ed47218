import { Loader2, TriangleAlert } from "lucide-react";
import { useRef } from "react";
import { useTranslation } from "react-i18next";
import { problemKey } from "../../lib/problems";
import { closeMainWindow } from "../../lib/shell";
import { useAppStore } from "../../store/useAppStore";
import { useLinkOpener } from "../LinkOpener";
import { Button, ErrorDetails, LinkButton, useModalLayer } from "../ui";
import { NoteLines, ProgressBar } from "./NoteLines";
import { blockerLine, clampPercent } from "./updaterModel";
import { useUpdaterActions, useUpdaterStatusPoll, type UpdaterBackend } from "./useUpdaterActions";

/** While the release manifest forces an update nothing else can be used; this modal cannot be dismissed. */
export function UpdateDialog({ api }: { api?: UpdaterBackend }) {
  const status = useAppStore((s) => s.updater);
  if (!status?.forced) return null;
  return <ForcedUpdateDialog api={api} />;
}

function ForcedUpdateDialog({ api }: { api?: UpdaterBackend }) {
  const { t } = useTranslation();
  const layer = useRef<HTMLDivElement>(null);
  const panel = useRef<HTMLDivElement>(null);
  useModalLayer(layer, undefined, panel);
  const status = useAppStore((s) => s.updater);
  const { busy, check, install } = useUpdaterActions(api);
  const link = useLinkOpener();
  const forced = !!status?.forced;
  const phase = status?.phase.phase;
  const blocked = (status?.blockers.length ?? 0) > 0;
  useUpdaterStatusPoll(forced && phase === "readyToInstall" && blocked, api);
  if (!status || !forced) return null;

  const version = status.available?.version ?? "";
  const percent = status.phase.phase === "downloading" ? clampPercent(status.phase.percent) : 0;
  const notes = status.available?.notes ?? "";

  let main: { label: string; run?: () => void; disabled: boolean; spin?: boolean };
  if (phase === "readyToInstall") main = { label: t("updater.restart"), run: install, disabled: busy || blocked };
  else if (phase === "downloading") main = { label: t("updater.banner.downloading", { version, percent }), disabled: true, spin: true };
  else if (phase === "installing") main = { label: t("updater.banner.installing"), disabled: true, spin: true };
  else if (phase === "checking") main = { label: t("updater.about.checking"), disabled: true, spin: true };
  else if (phase === "error") main = { label: t("updater.retry"), run: check, disabled: busy };
  else if (status.available) main = { label: t("updater.install"), run: install, disabled: busy };
  else main = { label: t("updater.about.checkNow"), run: check, disabled: busy };

  const openManual = () => {
    if (status.manualDownloadUrl) link.openLink(status.manualDownloadUrl);
  };

  return (
    <div ref={layer} className="fixed inset-0 z-[100] flex items-center justify-center bg-black/70 p-6 backdrop-blur-sm">
      <div
        ref={panel}
        role="dialog"
        aria-modal="true"
        aria-labelledby="update-dialog-title"
        data-testid="update-dialog"
        tabIndex={-1}
        className="panel-float outline-none w-full max-w-[480px] space-y-3 border border-[var(--border-subtle)] bg-[var(--bg-surface)] p-6 shadow-2xl"
      >
        <div className="flex items-center gap-2">
          <TriangleAlert size={20} className="text-[var(--status-warn)]" />
          <h2 id="update-dialog-title" className="text-base font-semibold">
            {t("updater.forced.title")}
          </h2>
        </div>
        <p className="text-[13px] text-[var(--text-secondary)]">
          {t("updater.forced.body", { current: status.currentVersion, required: status.forceUpdateBelow ?? "" })}
        </p>
        {status.available ? <p className="text-[13px] font-medium">{t("updater.forced.newVersion", { version })}</p> : null}
        {notes.trim() !== "" ? <NoteLines notes={notes} className="max-h-[128px] rounded-lg bg-[var(--bg-canvas)] p-2" /> : null}
        {phase === "downloading" ? <ProgressBar percent={percent} /> : null}
        {phase === "readyToInstall" && blocked ? (
          <p className="text-xs text-[var(--text-muted)]">{blockerLine(status.blockers, t)}</p>
        ) : null}
        {status.phase.phase === "error" ? (
          <div className="space-y-1">
            <p className="text-xs text-[var(--status-err)]">
              {t("updater.banner.error", { message: t(problemKey("network", status.phase.message)) })}
            </p>
            <ErrorDetails raw={status.phase.message} />
          </div>
        ) : null}
        <div className="flex justify-end gap-2 pt-1">
          <Button variant="ghost" onClick={() => void closeMainWindow()}>
            {t("updater.quit")}
          </Button>
          <Button variant="primary" onClick={main.run ? () => void main.run!() : undefined} disabled={main.disabled}>
            {main.spin ? <Loader2 size={14} className="animate-spin" /> : null}
            {main.label}
          </Button>
        </div>
        <div className="space-y-1 border-t border-[var(--border-subtle)] pt-3 text-xs text-[var(--text-muted)]">
          <p>{t("updater.forced.manualHint")}</p>
          <LinkButton onClick={openManual}>{t("updater.manualDownload")}</LinkButton>
          {link.fallback}
        </div>
      </div>
    </div>
  );
}
