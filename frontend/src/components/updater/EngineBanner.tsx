import { Loader2, TriangleAlert } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { useAppActions, useAppStore } from "../../store/useAppStore";
import { problemKey } from "../../lib/problems";
import { Button, cx, ErrorDetails } from "../ui";
import { ProgressBar } from "./NoteLines";
import { clampPercent, engineBannerState, onlySystemFfmpegMissing } from "./updaterModel";

/** On the creation tabs: the engine or ffmpeg is missing, outdated or being updated. */
export function EngineBanner() {
  const { t } = useTranslation();
  const actions = useAppActions();
  const tab = useAppStore((s) => s.activeTab);
  const status = useAppStore((s) => s.engineStatus);
  const autoUpdate = useAppStore((s) => s.engineAutoUpdate);
  const target = useAppStore((s) => s.engineAutoUpdateTarget);
  const installing = useAppStore((s) => s.installingEngine);
  const progress = useAppStore((s) => s.engineProgress);
  const lastError = useAppStore((s) => s.lastEngineError);
  const [installFailed, setInstallFailed] = useState(false);

  const state = engineBannerState(tab, status, autoUpdate, installing !== null);
  if (state === "hidden") return null;

  const busy = installing !== null || state === "autoUpdating";
  const percent = clampPercent(progress?.percent);
  const version = target ?? (status?.pellumOutdated ? status.pellumPinnedVersion : null) ?? status?.ffmpegPinnedVersion ?? "";
  const errorTone = state === "autoFailed" || (state === "missing" && installFailed && !busy);
  // Nothing to install here: the system's ffmpeg package is what is missing.
  const systemFfmpeg = state === "missing" && !busy && onlySystemFfmpegMissing(status);

  let text: string;
  if (state === "autoUpdating") {
    text = progress ? t("setup.banner.updatingProgress", { version, percent }) : t("setup.banner.updating", { version });
  } else if (state === "autoFailed") {
    text = lastError
      ? t("setup.banner.updateFailed", { error: t(problemKey("network", lastError)) })
      : t("setup.banner.updateFailedNoError");
  } else if (state === "outdated") {
    text = installing ? t("setup.banner.updating", { version }) : t("setup.banner.outdated", { version });
  } else if (busy) {
    text = progress ? t("setup.banner.installingProgress", { engine: progress.engine, percent }) : t("setup.banner.installing");
  } else if (systemFfmpeg) {
    text = t("ffmpegSystem.missing");
  } else if (installFailed) {
    text = t("setup.engine.failed", { error: t(problemKey("network", lastError ?? "")) });
  } else {
    text = t("setup.banner.missing");
  }

  const install = async () => {
    setInstallFailed(false);
    setInstallFailed(!(await actions.installEngines()));
  };

  return (
    <div
      data-testid="engine-banner"
      data-state={state}
      className={cx(
        "mx-3 mt-2 space-y-2 rounded-xl border bg-[var(--bg-surface)] px-3 py-2",
        errorTone ? "border-[var(--status-err)]" : "border-[var(--border-subtle)]",
      )}
    >
      <div className="flex items-center gap-2 text-xs">
        {busy ? (
          <Loader2 size={15} className="shrink-0 animate-spin text-[var(--accent)]" />
        ) : (
          <TriangleAlert size={15} className={cx("shrink-0", errorTone ? "text-[var(--status-err)]" : "text-[var(--accent)]")} />
        )}
        <span className="min-w-0 flex-1">{text}</span>
        {systemFfmpeg ? (
          <Button size="xs" onClick={() => void actions.refreshEngineStatus().catch(() => {})}>
            {t("ffmpegSystem.recheck")}
          </Button>
        ) : null}
        {!busy && state === "missing" && !systemFfmpeg ? (
          <Button size="xs" variant="primary" onClick={() => void install()}>
            {installFailed ? t("setup.engine.retry") : t("setup.banner.install")}
          </Button>
        ) : null}
        {!busy && (state === "autoFailed" || state === "outdated") ? (
          <Button size="xs" variant="primary" onClick={() => void actions.updateOutdatedEngines()}>
            {state === "autoFailed" ? t("setup.banner.retryUpdate") : t("setup.banner.update")}
          </Button>
        ) : null}
      </div>
      {busy && progress ? <ProgressBar percent={percent} /> : null}
      {errorTone ? <ErrorDetails raw={lastError} /> : null}
    </div>
  );
}
