// The machine: the hardware report, the live telemetry and the panic release.
import type * as T from "../../lib/types";
import type { SliceContext } from "../sliceContext";

export interface HardwareState {
  hardware: T.HardwareReport | null;
  telemetry: T.LiveTelemetry | null;
  loadingHardware: boolean;
}

export const initialHardwareState: HardwareState = {
  hardware: null,
  telemetry: null,
  loadingHardware: false,
};

export function createHardwareSlice({ api, set, inShell }: SliceContext) {
  async function refreshHardware(): Promise<void> {
    if (!inShell()) return;
    set({ loadingHardware: true });
    try {
      set({ hardware: await api.runHardwareCheck() });
    } finally {
      set({ loadingHardware: false });
    }
  }

  async function panicRelease(): Promise<boolean> {
    if (!inShell()) return false;
    const stopped = await api.panicReleaseResources();
    set({ telemetry: await api.getLiveTelemetry() });
    return stopped;
  }

  return {
    setTelemetry: (telemetry: T.LiveTelemetry) => set({ telemetry }),
    refreshHardware,
    panicRelease,
  };
}
