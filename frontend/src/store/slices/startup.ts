// The page's first reads, run once when the root mounts.
import type * as T from "../../lib/types";
import { LONG_TOAST_MS, type SliceContext } from "../sliceContext";
import { pageLanguageOf } from "./settings";

export interface StartupState {
  bootstrapFailed: boolean;
}

export const initialStartupState: StartupState = {
  bootstrapFailed: false,
};

export interface StartupSliceDeps {
  refreshHardware: () => Promise<void>;
  refreshEngineStatus: () => Promise<void>;
  refreshModels: () => Promise<void>;
  refreshStudioData: () => Promise<void>;
  runPostUpdateEngineUpdate: () => Promise<void>;
}

export function createStartupSlice({ api, get, set, inShell, language, showFailure }: SliceContext, deps: StartupSliceDeps) {
  // The root starts the store once; a second call (a remounted root) joins the first.
  let booting: Promise<void> | null = null;
  function bootstrap(): Promise<void> {
    booting ??= runBootstrap();
    return booting;
  }

  async function runBootstrap(): Promise<void> {
    if (!inShell()) return;
    let telemetry: T.LiveTelemetry;
    try {
      // The saved language is shown from the first drawn screen on (the
      // blank canvas stands until the settings are here).
      const settings = api.getSettings().then(async (s) => {
        await language.change(pageLanguageOf(s.language));
        set({ settings: s });
      });
      [, telemetry] = await Promise.all([settings, api.getLiveTelemetry()]);
    } catch (err) {
      set({ bootstrapFailed: true });
      showFailure(err, LONG_TOAST_MS);
      return;
    }
    set({ telemetry });
    const reads = await Promise.allSettled([
      deps.refreshHardware(),
      deps.refreshEngineStatus(),
      deps.refreshModels(),
      deps.refreshStudioData(),
    ]);
    for (const read of reads) {
      if (read.status === "rejected") console.error("startup read failed:", read.reason);
    }
    if (get().engineStatus?.pellumInstalled) set({ activeTab: "ref2va" });
    if (reads[1].status === "fulfilled") void deps.runPostUpdateEngineUpdate();
  }

  return { bootstrap };
}
