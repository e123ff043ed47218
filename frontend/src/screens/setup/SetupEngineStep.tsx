import { CheckCircle2 } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { clampPercent, ffmpegFromSystemOnly, toolVersionText } from "../../components/updater/updaterModel";
import { EngineProgressLine } from "../../components/updater/EngineProgressLine";
import { Button, ErrorDetails, InlineNote, LinkButton, StatusDot } from "../../components/ui";
import { problemKey } from "../../lib/problems";
import { useAppActions, useAppStore } from "../../store/useAppStore";
import { Notice, StepFrame } from "./StepFrame";

export function SetupEngineStep({
  skipped,
  onSkip,
  onBack,
  onNext,
}: {
  skipped: boolean;
  onSkip: () => void;
  onBack: () => void;
  onNext: () => void;
}) {
  const { t } = useTranslation();
  const actions = useAppActions();
  const status = useAppStore((s) => s.engineStatus);
  const installing = useAppStore((s) => s.installingEngine);
  const autoUpdate = useAppStore((s) => s.engineAutoUpdate);
  const progress = useAppStore((s) => s.engineProgress);
  const lastError = useAppStore((s) => s.lastEngineError);
  const [failed, setFailed] = useState(false);

  const installingNow = installing !== null;
  const busy = installingNow || autoUpdate === "running";
  const ready = !!status?.pellumInstalled && !!status.ffmpegInstalled;
  // ffmpeg without a managed build comes from the system's packages: the step
  // says how, and checks again instead of downloading.
  const systemFfmpegMissing = !!status && !status.ffmpegInstalled && ffmpegFromSystemOnly(status);
  const installable = !status?.pellumInstalled || (!status.ffmpegInstalled && !systemFfmpegMissing);

  const install = async () => {
    setFailed(false);
    setFailed(!(await actions.installEngines()));
  };

  const rows = [
    { name: "ostrelle-ai/pellum", installed: !!status?.pellumInstalled, version: status?.pellumVersion },
    { name: "FFmpeg (LGPL)", installed: !!status?.ffmpegInstalled, version: toolVersionText(status?.ffmpegVersion, status, t) },
  ];

  return (
    <StepFrame
      title={t("setup.engine.title")}
      intro={t("setup.engine.intro")}
      onBack={onBack}
      busy={busy}
      primary={{ label: t("setup.next"), onClick: onNext, disabled: !(ready || skipped) }}
    >
      <div className="divide-y divide-[var(--border-subtle)] rounded-lg bg-[var(--bg-canvas)] px-3">
        {rows.map((row) => (
          <div key={row.name} className="flex items-center justify-between gap-3 py-2.5" data-testid="engine-row">
            <div>
              <div className="text-[13px] font-medium">{row.name}</div>
              {row.installed && row.version ? <div className="text-xs text-[var(--text-muted)]">{row.version}</div> : null}
            </div>
            {row.installed ? (
              <span className="flex items-center gap-1.5 text-xs text-[var(--status-ok)]">
                <CheckCircle2 size={14} />
                {t("setup.engine.installed")}
              </span>
            ) : (
              <span className="flex items-center gap-1.5 text-xs text-[var(--status-warn)]">
                <StatusDot tone="warn" />
                {t("setup.engine.missing")}
              </span>
            )}
          </div>
        ))}
      </div>
      {busy && progress ? <EngineProgressLine progress={progress} /> : null}
      {autoUpdate === "running" ? (
        <InlineNote>{t("setup.engine.autoUpdating", { percent: clampPercent(progress?.percent) })}</InlineNote>
      ) : null}
      {ready ? (
        <div className="flex items-center gap-2 text-[13px] text-[var(--status-ok)]" data-testid="engine-ready">
          <CheckCircle2 size={16} />
          {t("setup.engine.ready")}
        </div>
      ) : (
        <div className="space-y-3">
          {failed && !installingNow ? (
            <Notice tone="err">
              {t("setup.engine.failed", { error: t(problemKey("network", lastError ?? "")) })}
              <ErrorDetails raw={lastError} className="mt-1" />
            </Notice>
          ) : null}
          {systemFfmpegMissing ? (
            <div className="flex flex-wrap items-center gap-3" data-testid="ffmpeg-system-hint">
              <InlineNote>{t("ffmpegSystem.missing")}</InlineNote>
              <Button onClick={() => void actions.refreshEngineStatus().catch(() => {})} disabled={installingNow}>
                {t("ffmpegSystem.recheck")}
              </Button>
            </div>
          ) : null}
          <div className="flex flex-wrap items-center gap-4">
            {installable ? (
              <Button variant="primary" onClick={() => void install()} disabled={busy}>
                {installingNow ? t("setup.engine.installing") : failed ? t("setup.engine.retry") : t("setup.engine.install")}
              </Button>
            ) : null}
            {skipped ? null : (
              <LinkButton onClick={onSkip} disabled={installingNow}>
                {t("setup.engine.skip")}
              </LinkButton>
            )}
          </div>
          {skipped ? <InlineNote>{t("setup.engine.skipWarning")}</InlineNote> : null}
        </div>
      )}
    </StepFrame>
  );
}
