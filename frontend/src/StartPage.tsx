import { useEffect, useState } from "react";
import { errorText, getLiveTelemetry, isDesktopShell, onLiveTelemetry } from "./lib/backend";
import { formatGb, percentOf } from "./lib/format";
import type { LiveTelemetry } from "./lib/types";

function Meter({ label, used, total }: { label: string; used: number; total: number }) {
  const share = percentOf(used, total);
  return (
    <div className="flex items-center gap-3">
      <span className="w-12 text-[var(--text-muted)]">{label}</span>
      <div className="h-1.5 w-48 overflow-hidden rounded-full bg-[var(--bg-hover)]">
        <div className="h-full bg-[var(--accent)]" style={{ width: `${share}%` }} />
      </div>
      <span className="tabular-nums text-[var(--text-secondary)]">
        {formatGb(used)} / {formatGb(total)}
      </span>
    </div>
  );
}

/** The first page of the window: the product name and the live telemetry. */
export function StartPage() {
  const [telemetry, setTelemetry] = useState<LiveTelemetry | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let gone = false;
    let stop: (() => void) | null = null;
    onLiveTelemetry((t) => setTelemetry(t)).then((unsubscribe) => {
      if (gone) unsubscribe();
      else stop = unsubscribe;
    });
    if (isDesktopShell()) {
      getLiveTelemetry().then(
        (t) => !gone && setTelemetry((current) => current ?? t),
        (err) => !gone && setError(errorText(err)),
      );
    }
    return () => {
      gone = true;
      stop?.();
    };
  }, []);

  return (
    <main className="flex h-full flex-col items-center justify-center gap-6">
      <h1 className="display-title text-3xl">Zorvane AI Studio</h1>
      <section className="panel-card flex flex-col gap-3 p-5" data-testid="telemetry">
        {telemetry ? (
          <>
            <Meter label="VRAM" used={telemetry.vramUsedMb} total={telemetry.vramTotalMb} />
            <Meter label="RAM" used={telemetry.ramUsedMb} total={telemetry.ramTotalMb} />
            <div className="text-[var(--text-secondary)]">
              {telemetry.gpuTempC != null ? `${telemetry.gpuTempC}°C · ` : ""}
              {telemetry.activeEngineRunning ? "Rendering" : "Ready"}
            </div>
          </>
        ) : (
          <span className="text-[var(--text-muted)]">{error ?? "--"}</span>
        )}
      </section>
    </main>
  );
}
