import { ArrowDownToLine, Loader2, RotateCw, TriangleAlert } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { useAppActions, useAppStore } from "../../store/useAppStore";
import { problemKey } from "../../lib/problems";
import { Button, cx, ErrorDetails } from "../ui";
import { NoteLines, ProgressBar } from "./NoteLines";
import { blockerLine, clampPercent, updateBannerState } from "./updaterModel";
import { useUpdaterActions, useUpdaterStatusPoll, type UpdaterBackend } from "./useUpdaterActions";

/** The one-line banner of an optional application update. */
export function UpdateBanner({ api }: { api?: UpdaterBackend }) {
  const { t } = useTranslation();
  const actions = useAppActions();
  const status = useAppStore((s) => s.updater);
  const dismissed = useAppStore((s) => s.dismissedUpdateVersion);
  const { busy, check, install } = useUpdaterActions(api);
  const [notesOpen, setNotesOpen] = useState(false);
  const state = updateBannerState(status, dismissed);
  useUpdaterStatusPoll(state === "waiting", api);
  if (state === "hidden" || !status?.available) return null;

  const { phase } = status.phase;
  const version = status.available.version;
  const percent = status.phase.phase === "downloading" ? clampPercent(status.phase.percent) : 0;
  const text =
    phase === "installing"
      ? t("updater.banner.installing")
      : phase === "checking"
        ? t("updater.banner.checking")
        : state === "downloading"
          ? t("updater.banner.downloading", { version, percent })
          : state === "ready" || state === "waiting"
            ? t("updater.banner.ready", { version })
            : state === "error" && status.phase.phase === "error"
              ? t("updater.banner.error", { message: t(problemKey("network", status.phase.message)) })
              : t("updater.banner.available", { version });
  const spinning = state === "downloading" || phase === "installing" || phase === "checking";
  const later = () => actions.dismissUpdate(version);
  const hasNotes = status.available.notes.trim() !== "";
  // Nothing is offered while installing, nor while a check of an available version runs.
  const offered = phase !== "installing" && !(state === "available" && phase === "checking");
  const primary =
    state === "available"
      ? { label: t("updater.install"), run: install }
      : state === "ready"
        ? { label: t("updater.restart"), run: install }
        : state === "error"
          ? { label: t("updater.retry"), run: check }
          : null;

  return (
    <div
      role="region"
      aria-label={t("updater.about.title")}
      data-testid="update-banner"
      data-state={state}
      className={cx(
        "mx-3 mt-2 space-y-2 rounded-xl border bg-[var(--bg-surface)] px-3 py-2",
        state === "error" ? "border-[var(--status-err)]" : "border-[var(--border-subtle)]",
      )}
    >
      <div className="flex items-center gap-2 text-xs">
        {state === "error" ? (
          <TriangleAlert size={15} className="shrink-0 text-[var(--status-err)]" />
        ) : spinning ? (
          <Loader2 size={15} className="shrink-0 animate-spin text-[var(--accent)]" />
        ) : (
          <ArrowDownToLine size={15} className="shrink-0 text-[var(--status-ok)]" />
        )}
        <span className="min-w-0 flex-1" data-testid="update-banner-text">
          {text}
        </span>
        {state === "available" && offered && hasNotes ? (
          <Button size="xs" variant="ghost" onClick={() => setNotesOpen((o) => !o)}>
            {notesOpen ? t("updater.hideNotes") : t("updater.whatsNew")}
          </Button>
        ) : null}
        {offered && primary ? (
          <Button size="xs" variant={state === "error" ? "secondary" : "primary"} onClick={() => void primary.run()} disabled={busy}>
            {state === "ready" ? <RotateCw size={12} /> : null}
            {primary.label}
          </Button>
        ) : null}
        {offered && state !== "downloading" ? (
          <Button size="xs" variant="ghost" onClick={later}>
            {t("updater.later")}
          </Button>
        ) : null}
      </div>
      {state === "downloading" ? <ProgressBar percent={percent} /> : null}
      {state === "error" && status.phase.phase === "error" ? <ErrorDetails raw={status.phase.message} /> : null}
      {state === "waiting" ? <div className="text-xs text-[var(--text-muted)]">{blockerLine(status.blockers, t)}</div> : null}
      {state === "available" && notesOpen && hasNotes ? <NoteLines notes={status.available.notes} className="max-h-[160px]" /> : null}
    </div>
  );
}
