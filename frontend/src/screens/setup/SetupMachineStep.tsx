import { Loader2, RefreshCw } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button, StatusDot } from "../../components/ui";
import { formatDiskGb, formatGb } from "../../lib/format";
import { useAppActions, useAppStore } from "../../store/useAppStore";
import { HardwareIssues } from "../preflight/HardwareIssues";
import { gradeTone } from "../preflight/preflightModel";
import { Notice, StepFrame } from "./StepFrame";

export function SetupMachineStep({ onNext }: { onNext: () => void }) {
  const { t } = useTranslation();
  const actions = useAppActions();
  const hardware = useAppStore((s) => s.hardware);
  const loading = useAppStore((s) => s.loadingHardware);

  const facts: [string, string][] = hardware
    ? [
        [t("setup.machine.gpu"), hardware.gpu.name],
        ["VRAM", formatGb(hardware.gpu.vramTotalMb)],
        [t("preflight.facts.driverCuda"), `${hardware.gpu.driverVersion} / CUDA ${hardware.gpu.cudaDriverVersion || "N/A"}`],
        ["RAM", `${formatGb(hardware.memory.ramAvailableMb)} ${t("preflight.facts.free")} / ${formatGb(hardware.memory.ramTotalMb)}`],
        [
          t("setup.machine.pagefile"),
          `${formatGb(hardware.memory.commitAvailableMb)} ${t("preflight.facts.free")} / ${formatGb(hardware.memory.commitLimitMb)}` +
            // A commit limit no larger than the RAM means no swap: the row would otherwise read as swap that is not there.
            (hardware.memory.commitLimitMb <= hardware.memory.ramTotalMb ? ` · ${t("setup.machine.noSwap")}` : ""),
        ],
        [
          t("setup.machine.disk"),
          `${hardware.disk.mountPoint} ${formatDiskGb(hardware.disk.availableGb)} ${t("preflight.facts.free")} / ${formatDiskGb(hardware.disk.totalGb)}`,
        ],
      ]
    : [];

  return (
    <StepFrame title={t("setup.machine.title")} intro={t("setup.machine.intro")} primary={{ label: t("setup.next"), onClick: onNext }}>
      {!hardware ? (
        <div className="flex items-center gap-2 text-[13px] text-[var(--text-secondary)]">
          <Loader2 size={14} className="animate-spin" />
          {t("setup.machine.checking")}
        </div>
      ) : (
        <>
          <div className="flex items-center justify-between gap-3">
            <span className="flex items-center gap-2 text-[13px] font-medium" data-testid="setup-grade">
              <StatusDot tone={gradeTone(hardware.grade)} className="h-2.5 w-2.5" />
              {t(`preflight.grade.${hardware.grade}`)}
            </span>
            <Button size="xs" onClick={() => actions.refreshHardware().catch(() => {})} disabled={loading}>
              <RefreshCw size={12} className={loading ? "animate-spin" : undefined} />
              {t("preflight.rescan")}
            </Button>
          </div>
          {hardware.grade === "unsupported" ? <Notice tone="err">{t("setup.machine.warnUnsupported")}</Notice> : null}
          {hardware.grade === "needs_driver_update" ? <Notice tone="warn">{t("setup.machine.warnDriver")}</Notice> : null}
          <dl className="space-y-1 rounded-lg bg-[var(--bg-canvas)] p-3 text-xs">
            {facts.map(([label, value]) => (
              <div key={label} className="flex justify-between gap-3">
                <dt className="text-[var(--text-muted)]">{label}</dt>
                <dd className="text-right break-all text-[var(--text-secondary)]">{value}</dd>
              </div>
            ))}
          </dl>
          {hardware.issues.length > 0 ? <HardwareIssues issues={hardware.issues} /> : null}
        </>
      )}
    </StepFrame>
  );
}
