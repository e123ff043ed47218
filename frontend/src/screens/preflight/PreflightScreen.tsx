import { Activity, Cpu, FolderOpen, HardDrive, Loader2, MemoryStick, RefreshCw, RotateCcw, ShieldCheck, Stethoscope } from "lucide-react";
import { useEffect, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Button, ErrorDetails, StatusDot } from "../../components/ui";
import { EngineProgressLine } from "../../components/updater/EngineProgressLine";
import { toolVersionText } from "../../components/updater/updaterModel";
import * as backend from "../../lib/backend";
import { formatDiskGb, formatGb } from "../../lib/format";
import { problemKey } from "../../lib/problems";
import type { EngineStatus, RenderBudgetVerdict } from "../../lib/types";
import { useAppActions, useAppStore } from "../../store/useAppStore";
import { HardwareIssues } from "./HardwareIssues";
import { gradeTone, guardrailRequest, installBusy, tierLabel, toolAction } from "./preflightModel";

export type PreflightBackend = Pick<typeof backend, "checkRenderPreflight" | "pickFolder" | "openExternalUrl">;

function InfoCard({ icon, title, side, children }: { icon: ReactNode; title: string; side?: ReactNode; children: ReactNode }) {
  return (
    <section className="panel-card space-y-2 p-4">
      <div className="flex items-center justify-between gap-2">
        <h3 className="flex items-center gap-2 text-[13px] font-semibold">
          {icon}
          {title}
        </h3>
        {side ? <div className="text-xs text-[var(--text-muted)]">{side}</div> : null}
      </div>
      <div className="space-y-1 text-xs">{children}</div>
    </section>
  );
}

function Fact({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="flex justify-between gap-3">
      <span className="text-[var(--text-muted)]">{label}</span>
      <span className="text-right tabular-nums break-all text-[var(--text-secondary)]">{children}</span>
    </div>
  );
}

/** The machine's readiness report and the two tools the studio runs. */
export function PreflightScreen({ api = backend }: { api?: PreflightBackend }) {
  const { t } = useTranslation();
  const actions = useAppActions();
  const hardware = useAppStore((s) => s.hardware);
  const loadingHardware = useAppStore((s) => s.loadingHardware);
  const engineStatus = useAppStore((s) => s.engineStatus);
  const progress = useAppStore((s) => s.engineProgress);
  const installing = useAppStore((s) => s.installingEngine);
  const lastEngineError = useAppStore((s) => s.lastEngineError);
  const autoUpdate = useAppStore((s) => s.engineAutoUpdate);
  const doctorReport = useAppStore((s) => s.doctorReport);
  const runningDoctor = useAppStore((s) => s.runningDoctor);
  const settings = useAppStore((s) => s.settings);
  const [verdict, setVerdict] = useState<RenderBudgetVerdict | null>(null);

  useEffect(() => {
    actions.refreshEngineStatus().catch(() => {});
  }, [actions]);

  const busy = installBusy(installing, autoUpdate);
  const pellumInstalled = !!engineStatus?.pellumInstalled;

  const testGuardrails = () => {
    if (!hardware) return;
    api.checkRenderPreflight(guardrailRequest(hardware.safetyProfile)).then(setVerdict, () => {});
  };

  const changeFolder = async () => {
    if (!settings) return;
    const dir = await api.pickFolder(settings.modelsDir, t("settings.pickModelsDir")).catch(() => null);
    if (dir) await actions.requestModelsMove(dir);
  };

  const gpu = hardware?.gpu;
  const memory = hardware?.memory;
  const profile = hardware?.safetyProfile;
  const disk = hardware?.disk;

  return (
    <div className="h-full overflow-y-auto" data-testid="preflight-screen">
      <div className="mx-auto max-w-[1100px] space-y-5 p-6">
        <div className="flex flex-wrap items-center justify-between gap-3">
          <h2 className="flex items-center gap-2 text-base font-semibold">
            {hardware ? <StatusDot tone={gradeTone(hardware.grade)} className="h-2.5 w-2.5" /> : <Activity size={16} />}
            <span>{t("preflight.title")}</span>
            {hardware ? (
              <span className="font-normal text-[var(--text-secondary)]" data-testid="grade-text">
                {" • "}
                {t(`preflight.grade.${hardware.grade}`)}
              </span>
            ) : null}
          </h2>
          <div className="flex gap-2">
            <Button onClick={testGuardrails} disabled={!hardware}>
              <ShieldCheck size={14} />
              {t("preflight.testGuardrails")}
            </Button>
            <Button onClick={() => actions.refreshHardware().catch(() => {})} disabled={loadingHardware}>
              <RefreshCw size={14} className={loadingHardware ? "animate-spin" : undefined} />
              {t("preflight.rescan")}
            </Button>
          </div>
        </div>

        {hardware && gpu && memory && profile && disk ? (
          <div className="grid gap-3 md:grid-cols-2">
            <InfoCard icon={<Cpu size={15} />} title={t("preflight.gpuCard")} side={gpu.archTag}>
              <div className="text-[13px] text-[var(--text-primary)]">{gpu.name}</div>
              <Fact label="VRAM">
                {formatGb(gpu.vramTotalMb)} ({t("preflight.facts.free")} {formatGb(gpu.vramFreeMb)})
              </Fact>
              <Fact label={t("preflight.facts.driverCuda")}>
                {gpu.driverVersion} / CUDA {gpu.cudaDriverVersion || t("preflight.facts.unknown")}
              </Fact>
            </InfoCard>
            <InfoCard icon={<MemoryStick size={15} />} title={t("preflight.ramCard")}>
              <Fact label={t("preflight.facts.physicalRam")}>
                {formatGb(memory.ramAvailableMb)} {t("preflight.facts.free")} / {formatGb(memory.ramTotalMb)}
              </Fact>
              <Fact label={t("preflight.facts.commitLimit")}>
                {formatGb(memory.commitAvailableMb)} {t("preflight.facts.free")} / {formatGb(memory.commitLimitMb)}
              </Fact>
            </InfoCard>
            <InfoCard
              icon={<ShieldCheck size={15} />}
              title={t("preflight.guardrailsCard")}
              side={`${tierLabel(profile.tier, t)} • ${profile.recommendedQuant.toUpperCase()}`}
            >
              <Fact label={t("preflight.facts.vramBudget")}>{formatGb(profile.dynamicVramBudgetMb)}</Fact>
              <Fact label={t("preflight.safeCaps")}>
                {profile.maxSafeWidth}×{profile.maxSafeHeight} • {profile.maxSafeSeconds}s
              </Fact>
              <Fact label={t("preflight.facts.ramStreaming")}>
                {t(profile.disablePreloadCodecs ? "preflight.facts.streamFromDisk" : "preflight.facts.preloadInRam")} •{" "}
                {t("preflight.facts.endsWithApp")}
              </Fact>
              {verdict ? (
                <div className="pt-1 font-medium text-[var(--accent-highlight)]" data-testid="guardrail-verdict">
                  {t("preflight.verdict", {
                    name: t(`preflight.decision.${verdict.decision}`),
                    gb: formatGb(verdict.estimatedRamNeedMb),
                  })}
                </div>
              ) : null}
            </InfoCard>
            <InfoCard
              icon={<HardDrive size={15} />}
              title={t("preflight.diskCard")}
              side={
                <Button size="xs" onClick={() => void changeFolder()}>
                  <FolderOpen size={12} />
                  {t("preflight.changeFolder")}
                </Button>
              }
            >
              <div className="break-all text-[var(--text-primary)]">{disk.targetPath}</div>
              <div className="text-[var(--text-muted)]">
                {disk.mountPoint} — {formatDiskGb(disk.availableGb)} {t("preflight.facts.free")} / {formatDiskGb(disk.totalGb)}
              </div>
            </InfoCard>
          </div>
        ) : null}

        {hardware && hardware.issues.length > 0 ? <HardwareIssues issues={hardware.issues} open={api.openExternalUrl} /> : null}

        <section className="panel-card space-y-3 p-4" data-testid="engine-section">
          <div className="flex flex-wrap items-start justify-between gap-3">
            <div>
              <h3 className="text-[13px] font-semibold">{t("preflight.engineTitle")}</h3>
              <p className="text-xs text-[var(--text-muted)]">{t("preflight.engineSubtitle")}</p>
            </div>
            <Button onClick={() => void actions.runDoctor()} disabled={!pellumInstalled || runningDoctor}>
              <Stethoscope size={14} />
              {runningDoctor ? t("preflight.doctorRunning") : t("preflight.runDoctor")}
            </Button>
          </div>
          <div className="divide-y divide-[var(--border-subtle)]">
            <ToolRow
              tool="pellum"
              status={engineStatus}
              busy={busy}
              onInstall={() => void actions.installEngine("pellum")}
              onRollback={() => void actions.rollbackPellum()}
            />
            <ToolRow
              tool="ffmpeg"
              status={engineStatus}
              busy={busy}
              onInstall={() => void actions.installEngine("ffmpeg")}
              onRecheck={() => void actions.refreshEngineStatus().catch(() => {})}
            />
          </div>
          {progress ? <EngineProgressLine progress={progress} /> : null}
          {lastEngineError && !installing ? (
            <div className="space-y-1" data-testid="engine-failure">
              <p className="text-xs text-[var(--status-err)]">
                {t("setup.engine.failed", { error: t(problemKey("network", lastEngineError)) })}
              </p>
              <ErrorDetails raw={lastEngineError} />
            </div>
          ) : null}
        </section>

        {doctorReport ? (
          <section className="panel-card space-y-2 p-4" data-testid="doctor-output">
            <h3 className="text-[13px] font-semibold">{t("preflight.doctorTitle")}</h3>
            <pre className="max-h-72 overflow-auto rounded-lg bg-[var(--bg-canvas)] p-3 text-[11px] leading-relaxed whitespace-pre-wrap text-[var(--text-secondary)]">
              {doctorReport.rawOutput}
            </pre>
          </section>
        ) : null}
      </div>
    </div>
  );
}

function ToolRow({
  tool,
  status,
  busy,
  onInstall,
  onRollback,
  onRecheck,
}: {
  tool: "pellum" | "ffmpeg";
  status: EngineStatus | null;
  busy: boolean;
  onInstall: () => void;
  onRollback?: () => void;
  onRecheck?: () => void;
}) {
  const { t } = useTranslation();
  const pellum = tool === "pellum";
  const installed = !!(pellum ? status?.pellumInstalled : status?.ffmpegInstalled);
  const version = toolVersionText(pellum ? status?.pellumVersion : status?.ffmpegVersion, status, t);
  const pinned = (pellum ? status?.pellumPinnedVersion : status?.ffmpegPinnedVersion) ?? "";
  const action = status ? toolAction(status, tool) : "install";
  const label =
    action === "install"
      ? t("preflight.install")
      : action === "updateTo"
        ? t("preflight.updateTo", { version: pinned })
        : t("preflight.current");
  const rollbackTo = pellum ? status?.pellumCanRollbackTo : null;
  // Without a managed build there is no pinned version and nothing to install here.
  const fromSystem = action === "system" || action === "systemMissing";
  const state = installed ? `${t("preflight.installed")} (${version})` : t("preflight.notInstalled");

  return (
    <div className="flex flex-wrap items-center justify-between gap-3 py-2.5" data-tool={tool}>
      <div className="min-w-0">
        <div className="flex items-center gap-2 text-[13px] font-medium">
          <StatusDot tone={installed ? "ok" : "warn"} />
          {pellum ? "ostrelle-ai/pellum" : "FFmpeg (LGPL)"}
        </div>
        <div className="text-xs text-[var(--text-muted)]" data-testid="tool-state">
          {fromSystem ? state : `${t("preflight.pinned", { version: pinned || "--" })} • ${state}`}
        </div>
        {action === "systemMissing" ? (
          <div className="text-xs text-[var(--status-warn)]" data-testid="ffmpeg-system-hint">
            {t("ffmpegSystem.missing")}
          </div>
        ) : null}
      </div>
      <div className="flex gap-2">
        {rollbackTo && onRollback ? (
          <Button onClick={onRollback} disabled={busy}>
            <RotateCcw size={13} />
            {t("preflight.rollback")}
          </Button>
        ) : null}
        {action === "systemMissing" && onRecheck ? (
          <Button onClick={onRecheck}>
            <RefreshCw size={13} />
            {t("ffmpegSystem.recheck")}
          </Button>
        ) : null}
        {fromSystem ? null : (
          <Button variant={installed ? "secondary" : "primary"} onClick={onInstall} disabled={busy || action === "current"}>
            {busy && !installed ? <Loader2 size={13} className="animate-spin" /> : null}
            {label}
          </Button>
        )}
      </div>
    </div>
  );
}
