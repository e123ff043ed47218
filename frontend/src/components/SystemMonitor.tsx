import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { formatGb, percentOf } from "../lib/format";
import { markOnce } from "../lib/marks";
import { useAppStore } from "../store/useAppStore";
import { barColor, engineReady, gpuLabel, HOT_GPU_C } from "./shellModel";
import { StatusDot, useDismiss, type DotTone } from "./ui";
import { useWindowWidth } from "./useWindowWidth";

function Bar({ percent, color, width }: { percent: number; color: string; width?: string }) {
  return (
    <span className={`block h-1 overflow-hidden rounded-full bg-[var(--bg-hover)] ${width ?? "w-full"}`}>
      <span
        data-testid="bar-fill"
        className="block h-full rounded-full transition-[width]"
        style={{ width: `${percent}%`, background: color }}
      />
    </span>
  );
}

const tempColor = (c: number) => (c >= HOT_GPU_C ? "var(--status-err)" : "var(--text-secondary)");

/** The top bar's monitor button and its small panel. */
export function SystemMonitor() {
  const { t } = useTranslation();
  const telemetry = useAppStore((s) => s.telemetry);
  const hardware = useAppStore((s) => s.hardware);
  const engineStatus = useAppStore((s) => s.engineStatus);
  const wide = useWindowWidth() >= 1280;
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);

  const close = useCallback(() => setOpen(false), []);
  useDismiss(open, root, close);
  useEffect(() => {
    if (telemetry) markOnce("zorvane:telemetry-shown");
  }, [telemetry]);

  const rendering = !!telemetry?.activeEngineRunning;
  const ready = engineReady(engineStatus, hardware);
  const tone: DotTone = rendering ? "active" : ready ? "ok" : "warn";
  const stateText = t(rendering ? "topbar.stateRendering" : ready ? "topbar.stateReady" : "topbar.stateNotReady");
  const gpu = gpuLabel(hardware, t("topbar.noGpu"));
  const vram = percentOf(telemetry?.vramUsedMb, telemetry?.vramTotalMb);
  const ram = percentOf(telemetry?.ramUsedMb, telemetry?.ramTotalMb);
  const text = (used?: number, total?: number) => (telemetry ? `${formatGb(used)} / ${formatGb(total)}` : "--");
  const temp = telemetry?.gpuTempC;
  const title = t("topbar.monitorTitle");

  return (
    <div ref={root} className="relative">
      <button
        type="button"
        title={`${title} · ${stateText}`}
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        className="flex h-8 items-center gap-2 rounded-lg px-2 text-xs text-[var(--text-secondary)] hover:bg-[var(--bg-hover)]"
      >
        <StatusDot tone={tone} pulse={rendering} />
        {wide ? <span className="max-w-[120px] truncate">{gpu}</span> : null}
        <span className="text-[var(--text-muted)]">VRAM</span>
        <Bar percent={vram} color={barColor(vram)} width="w-10" />
        {temp != null ? (
          <span className="tabular-nums" style={{ color: tempColor(temp) }}>
            {temp}°C
          </span>
        ) : null}
      </button>
      {open ? (
        <div
          role="dialog"
          aria-label={title}
          className="absolute top-10 right-0 z-40 w-[280px] rounded-xl border border-[var(--border-subtle)] bg-[var(--bg-elevated)] p-4 shadow-2xl"
        >
          <div className="flex items-center justify-between">
            <span className="text-[11px] font-semibold uppercase tracking-wide text-[var(--text-muted)]">{title}</span>
            <span className="flex items-center gap-1.5 text-xs text-[var(--text-secondary)]">
              <StatusDot tone={tone} pulse={rendering} />
              {stateText}
            </span>
          </div>
          <div className="mt-3 flex items-baseline justify-between gap-2">
            <span className="truncate text-base font-semibold" title={hardware?.gpu?.name ?? gpu}>
              {gpu}
            </span>
            {temp != null ? (
              <span className="tabular-nums text-sm" style={{ color: tempColor(temp) }}>
                {temp}°C
              </span>
            ) : null}
          </div>
          <div className="mt-3 flex flex-col gap-3">
            {(
              [
                ["topbar.vram", vram, text(telemetry?.vramUsedMb, telemetry?.vramTotalMb), barColor(vram)],
                [
                  "topbar.ram",
                  ram,
                  text(telemetry?.ramUsedMb, telemetry?.ramTotalMb),
                  barColor(ram, "var(--accent)", "var(--status-warn)"),
                ],
              ] as const
            ).map(([key, percent, value, color]) => (
              <div key={key} className="flex flex-col gap-1">
                <div className="flex justify-between text-xs">
                  <span className="text-[var(--text-muted)]">{t(key)}</span>
                  <span className="tabular-nums text-[var(--text-secondary)]">{value}</span>
                </div>
                <Bar percent={percent} color={color} />
              </div>
            ))}
          </div>
        </div>
      ) : null}
    </div>
  );
}
