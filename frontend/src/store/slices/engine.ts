// The engine and ffmpeg: status, installs, the automatic update after an
// application update, rollback and the doctor.
import { errorText } from "../../lib/backend";
import { problemKey } from "../../lib/problems";
import type * as T from "../../lib/types";
import { ffmpegFromSystemOnly } from "../../components/updater/updaterModel";
import type { SliceContext } from "../sliceContext";

export type EngineAutoUpdate = "idle" | "running" | "failed";

export interface EngineState {
  engineStatus: T.EngineStatus | null;
  engineProgress: T.EngineInstallProgress | null;
  doctorReport: T.DoctorReport | null;
  installingEngine: T.EngineKey | null;
  engineAutoUpdate: EngineAutoUpdate;
  engineAutoUpdateTarget: string | null;
  lastEngineError: string | null;
  runningDoctor: boolean;
}

export const initialEngineState: EngineState = {
  engineStatus: null,
  engineProgress: null,
  doctorReport: null,
  installingEngine: null,
  engineAutoUpdate: "idle",
  engineAutoUpdateTarget: null,
  lastEngineError: null,
  runningDoctor: false,
};

export function createEngineSlice({ api, t, get, set, inShell, setToast, showFailure }: SliceContext) {
  let postUpdateRan = false;

  async function refreshEngineStatus(): Promise<void> {
    if (!inShell()) return;
    set({ engineStatus: await api.getEngineStatus() });
  }

  async function installEngine(engine: T.EngineKey): Promise<boolean> {
    if (!inShell()) return false;
    set({ installingEngine: engine, engineProgress: null, lastEngineError: null });
    try {
      const engineStatus = await api.installManagedEngine(engine);
      set({ engineStatus });
      if (get().engineAutoUpdate === "failed" && !engineStatus.pellumOutdated && !engineStatus.ffmpegOutdated) {
        set({ engineAutoUpdate: "idle", engineAutoUpdateTarget: null });
      }
      setToast(t("preflight.engineInstalled", { engine }));
      return true;
    } catch (err) {
      const error = errorText(err);
      set({ lastEngineError: error });
      // The screens keep the back end's text behind their details control.
      setToast(t("preflight.engineInstallFailed", { engine, error: t(problemKey("network", error)) }));
      return false;
    } finally {
      set({ installingEngine: null, engineProgress: null });
    }
  }

  async function installEngines(): Promise<boolean> {
    if (!inShell()) return false;
    try {
      set({ engineStatus: await api.getEngineStatus() });
    } catch (err) {
      showFailure(err);
      return false;
    }
    if (!get().engineStatus?.pellumInstalled && !(await installEngine("pellum"))) return false;
    const status = get().engineStatus;
    // Without a managed build ffmpeg comes from the system's package manager.
    if (!status?.ffmpegInstalled && !(status && ffmpegFromSystemOnly(status)) && !(await installEngine("ffmpeg"))) return false;
    return true;
  }

  async function runEngineAutoUpdate(which: { pellum: boolean; ffmpeg: boolean }, target: string | null) {
    set({ engineAutoUpdate: "running", engineAutoUpdateTarget: target });
    let ok = true;
    if (which.pellum) ok = await installEngine("pellum");
    if (ok && which.ffmpeg) ok = await installEngine("ffmpeg");
    set(ok ? { engineAutoUpdate: "idle", engineAutoUpdateTarget: null } : { engineAutoUpdate: "failed" });
    await refreshEngineStatus().catch(() => {});
    return ok;
  }

  async function runPostUpdateEngineUpdate(): Promise<void> {
    if (postUpdateRan) return;
    postUpdateRan = true;
    if (!inShell()) return;
    let plan: T.PostUpdateEnginePlan;
    try {
      plan = await api.takePostUpdateEnginePlan();
    } catch {
      return;
    }
    const s = get();
    if (!(plan.pellum || plan.ffmpeg) || s.installingEngine !== null || s.engineAutoUpdate === "running") return;
    await runEngineAutoUpdate(plan, plan.pellum ? plan.pellumVersion : plan.ffmpegVersion);
  }

  async function updateOutdatedEngines(): Promise<boolean> {
    if (!inShell()) return false;
    const s = get();
    if (s.engineAutoUpdate === "running" || s.installingEngine !== null) return false;
    const status = s.engineStatus;
    const pellum = !!status?.pellumInstalled && !!status.pellumOutdated;
    const ffmpeg = !!status?.ffmpegInstalled && !!status.ffmpegOutdated;
    if (!status || (!pellum && !ffmpeg)) {
      set({ engineAutoUpdate: "idle", engineAutoUpdateTarget: null });
      return true;
    }
    return runEngineAutoUpdate({ pellum, ffmpeg }, pellum ? status.pellumPinnedVersion : status.ffmpegPinnedVersion);
  }

  async function rollbackPellum(): Promise<void> {
    if (!inShell()) return;
    try {
      set({ engineStatus: await api.rollbackPellumEngine() });
      setToast(t("preflight.rolledBack"));
    } catch (err) {
      showFailure(err);
    }
  }

  async function runDoctor(): Promise<void> {
    if (!inShell()) return;
    set({ runningDoctor: true });
    try {
      set({ doctorReport: await api.runPellumDoctor() });
    } catch (err) {
      showFailure(err);
    } finally {
      set({ runningDoctor: false });
    }
  }

  return {
    setEngineProgress: (engineProgress: T.EngineInstallProgress | null) => set({ engineProgress }),
    refreshEngineStatus,
    installEngine,
    installEngines,
    runPostUpdateEngineUpdate,
    updateOutdatedEngines,
    rollbackPellum,
    runDoctor,
  };
}
