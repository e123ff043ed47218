// AppStore: everything the back end last reported plus the little state the
// page keeps itself. Actions call the back end through BackendApi and write
// the answers back; event deliveries come in through the handler actions.
import i18n from "../i18n";
import * as backend from "../lib/backend";
import { errorText } from "../lib/backend";
import { formatBytes } from "../lib/format";
import type * as T from "../lib/types";
import { createStore, type Store } from "./createStore";

export type TabId =
  | "ref2va"
  | "fl2va"
  | "image"
  | "upscale"
  | "avatar"
  | "swap"
  | "models"
  | "preflight"
  | "agent"
  | "settings";
export type SettingsSection = "general" | "performance" | "ai" | "updates" | "about";
export type EngineAutoUpdate = "idle" | "running" | "failed";
export type MoveBlocker = "pathIssue" | "busy" | "space";

export interface AppState {
  activeTab: TabId;
  settingsSection: SettingsSection;
  settings: T.AppSettings | null;
  hardware: T.HardwareReport | null;
  telemetry: T.LiveTelemetry | null;
  engineStatus: T.EngineStatus | null;
  engineProgress: T.EngineInstallProgress | null;
  doctorReport: T.DoctorReport | null;
  modelsOverview: T.ModelsOverview | null;
  quantOverride: T.QuantVariant | null;
  downloadTasks: Record<string, T.DownloadProgress>;
  loras: T.LocalFileEntry[];
  importingLora: boolean;
  renderJobs: T.RenderJobRecord[];
  jobLogs: Record<string, string[]>;
  jobPreviews: Record<string, T.PreviewFrame>;
  loadingHardware: boolean;
  loadingModels: boolean;
  installingEngine: T.EngineKey | null;
  engineAutoUpdate: EngineAutoUpdate;
  engineAutoUpdateTarget: string | null;
  lastEngineError: string | null;
  bootstrapFailed: boolean;
  runningDoctor: boolean;
  toast: string | null;
  relocation: T.ModelsMoveProgress | null;
  pendingMove: T.RelocationPlan | null;
  stranded: T.StrandedFolderEntry | null;
  updater: T.AppUpdateStatus | null;
  dismissedUpdateVersion: string | null;
}

export const initialAppState: AppState = {
  activeTab: "preflight",
  settingsSection: "general",
  settings: null,
  hardware: null,
  telemetry: null,
  engineStatus: null,
  engineProgress: null,
  doctorReport: null,
  modelsOverview: null,
  quantOverride: null,
  downloadTasks: {},
  loras: [],
  importingLora: false,
  renderJobs: [],
  jobLogs: {},
  jobPreviews: {},
  loadingHardware: false,
  loadingModels: false,
  installingEngine: null,
  engineAutoUpdate: "idle",
  engineAutoUpdateTarget: null,
  lastEngineError: null,
  bootstrapFailed: false,
  runningDoctor: false,
  toast: null,
  relocation: null,
  pendingMove: null,
  stranded: null,
  updater: null,
  dismissedUpdateVersion: null,
};

/** The part of BackendApi the store uses; tests hand in a fake. */
export type StoreBackend = Pick<
  typeof backend,
  | "isDesktopShell"
  | "getSettings"
  | "updateSettings"
  | "runHardwareCheck"
  | "getLiveTelemetry"
  | "panicReleaseResources"
  | "getEngineStatus"
  | "installManagedEngine"
  | "takePostUpdateEnginePlan"
  | "rollbackPellumEngine"
  | "runPellumDoctor"
  | "clearPellumDiskCache"
  | "getModelsOverview"
  | "downloadFeatureModels"
  | "downloadSingleModel"
  | "pauseModelDownload"
  | "cancelModelDownload"
  | "listModelDownloads"
  | "saveHfToken"
  | "listLocalLoras"
  | "importLocalLora"
  | "deleteModelFile"
  | "listRenderJobs"
  | "submitRenderJob"
  | "deleteRenderJob"
  | "planModelsMove"
  | "moveModelsDir"
  | "cancelModelsRelocation"
  | "scanStrandedModels"
  | "mergeStrandedModels"
  | "deleteStrandedModels"
  | "pickLoraFile"
>;

export type Translate = (key: string, values?: Record<string, unknown>) => string;

const LONG_TOAST_MS = 10_000;
const DEFAULT_TOAST_MS = 3_500;
const JOB_LOG_LIMIT = 300;
const ACTIVE_MOVE_PHASES: ReadonlySet<string> = new Set(["preparing", "copying", "finishing"]);

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
const byFilename = (tasks: T.DownloadProgress[], into: Record<string, T.DownloadProgress> = {}) => {
  const map = { ...into };
  for (const task of tasks) map[task.filename] = task;
  return map;
};

/** What forbids a planned move, or null when it may run. */
export function moveBlocker(plan: T.RelocationPlan): MoveBlocker | null {
  if (plan.pathIssue) return "pathIssue";
  if (plan.busy.length > 0 || plan.updating || plan.relocating) return "busy";
  if (!plan.enoughSpace) return "space";
  return null;
}

/** Text key of a move outcome; a merge's keys are "modelsMove.merge" + the capitalised name. */
export function moveTextKey(op: "move" | "merge", key: string): string {
  return op === "merge" ? `modelsMove.merge${key[0].toUpperCase()}${key.slice(1)}` : `modelsMove.${key}`;
}

export function createAppStore(
  api: StoreBackend = backend,
  t: Translate = (key, values) => i18n.t(key, values),
) {
  const store: Store<AppState> = createStore({ ...initialAppState });
  const get = store.getState;
  const set = store.setState;
  const inShell = () => api.isDesktopShell();
  let postUpdateRan = false;
  let strandedScan = 0;

  const isRelocating = () => {
    const phase = get().relocation?.phase;
    return phase !== undefined && ACTIVE_MOVE_PHASES.has(phase);
  };

  function setToast(text: string | null, ms = DEFAULT_TOAST_MS): void {
    set({ toast: text });
    if (!text) return;
    setTimeout(() => {
      if (get().toast === text) set({ toast: null });
    }, ms);
  }

  // ---- event handlers ----

  function upsertRenderJob(job: T.RenderJobRecord): void {
    set((s) => {
      const index = s.renderJobs.findIndex((j) => j.id === job.id);
      if (index < 0) return { renderJobs: [job, ...s.renderJobs] };
      const renderJobs = s.renderJobs.slice();
      renderJobs[index] = job;
      return { renderJobs };
    });
  }

  function appendJobLog(message: T.JobLogLine): void {
    set((s) => {
      if (message.preview) return { jobPreviews: { ...s.jobPreviews, [message.jobId]: message.preview } };
      const lines = [...(s.jobLogs[message.jobId] ?? []), message.line].slice(-JOB_LOG_LIMIT);
      return { jobLogs: { ...s.jobLogs, [message.jobId]: lines } };
    });
  }

  function upsertDownloadTask(task: T.DownloadProgress): void {
    set((s) => ({ downloadTasks: { ...s.downloadTasks, [task.filename]: task } }));
    if (task.state === "completed") refreshModels().catch(() => {});
  }

  // ---- reads ----

  async function refreshHardware(): Promise<void> {
    if (!inShell()) return;
    set({ loadingHardware: true });
    try {
      set({ hardware: await api.runHardwareCheck() });
    } finally {
      set({ loadingHardware: false });
    }
  }

  async function refreshEngineStatus(): Promise<void> {
    if (!inShell()) return;
    set({ engineStatus: await api.getEngineStatus() });
  }

  async function refreshModels(): Promise<void> {
    if (!inShell()) return;
    set({ loadingModels: true });
    try {
      const [modelsOverview, loras, downloads] = await Promise.all([
        api.getModelsOverview(get().quantOverride),
        api.listLocalLoras(),
        api.listModelDownloads(),
      ]);
      set({ modelsOverview, loras, downloadTasks: byFilename(downloads) });
    } finally {
      set({ loadingModels: false });
    }
    await refreshStranded();
  }

  async function refreshStudioData(): Promise<void> {
    if (!inShell()) return;
    set({ renderJobs: await api.listRenderJobs() });
  }

  async function refreshStranded(): Promise<void> {
    if (!inShell() || isRelocating()) return;
    const scan = ++strandedScan;
    const stranded = await api.scanStrandedModels().catch(() => null);
    if (scan === strandedScan) set({ stranded });
  }

  async function setQuantOverride(quantOverride: T.QuantVariant | null): Promise<void> {
    set({ quantOverride });
    await refreshModels();
  }

  // ---- jobs ----

  async function submitRender(input: T.SubmitRenderInput): Promise<T.RenderJobRecord | null> {
    if (!inShell()) return null;
    try {
      const job = await api.submitRenderJob(input);
      upsertRenderJob(job);
      return job;
    } catch (err) {
      setToast(errorText(err));
      return null;
    }
  }

  async function deleteRenderJob(id: string): Promise<void> {
    if (!inShell()) return;
    const before = get().renderJobs;
    set({ renderJobs: before.filter((j) => j.id !== id) });
    await sleep(80);
    try {
      set({ renderJobs: await api.deleteRenderJob(id) });
    } catch (err) {
      set({ renderJobs: before });
      setToast(errorText(err));
    }
  }

  // ---- models and downloads ----

  async function downloadFeatureModels(featureKey: string): Promise<boolean> {
    if (!inShell()) return false;
    try {
      const tasks = await api.downloadFeatureModels(featureKey, get().quantOverride);
      set((s) => ({ downloadTasks: byFilename(tasks, s.downloadTasks) }));
      return true;
    } catch (err) {
      setToast(errorText(err));
      return false;
    }
  }

  async function downloadSingleModel(filename: string): Promise<boolean> {
    if (!inShell()) return false;
    try {
      const tasks = await api.downloadSingleModel(filename);
      set((s) => ({ downloadTasks: byFilename(tasks, s.downloadTasks) }));
      return true;
    } catch (err) {
      setToast(errorText(err));
      return false;
    }
  }

  async function pauseDownload(filename: string): Promise<void> {
    if (!inShell()) return;
    set({ downloadTasks: byFilename(await api.pauseModelDownload(filename)) });
  }

  async function cancelDownload(filename: string, subfolder: string, deletePartial: boolean): Promise<void> {
    if (!inShell()) return;
    set({ downloadTasks: byFilename(await api.cancelModelDownload(filename, subfolder, deletePartial)) });
    await refreshModels();
  }

  async function saveHfToken(token: string): Promise<void> {
    if (!inShell()) return;
    await api.saveHfToken(token);
    await refreshModels();
  }

  async function importLora(): Promise<void> {
    if (!inShell() || get().importingLora) return;
    const path = await api.pickLoraFile();
    if (!path) return;
    const name = path.split(/[\\/]/).pop() ?? path;
    if (get().loras.some((l) => l.filename.toLowerCase() === name.toLowerCase())) {
      setToast(t("models.loraExists", { name }));
      return;
    }
    set({ importingLora: true });
    try {
      const entry = await api.importLocalLora(path);
      setToast(`Imported LoRA: ${entry.filename}`);
      await refreshModels();
    } catch (err) {
      setToast(errorText(err));
    } finally {
      set({ importingLora: false });
    }
  }

  async function deleteModelFile(subfolder: string, filename: string): Promise<void> {
    if (!inShell()) return;
    try {
      await api.deleteModelFile(subfolder, filename);
      await refreshModels();
    } catch (err) {
      setToast(errorText(err));
    }
  }

  async function clearPellumCache(): Promise<number> {
    if (!inShell()) return 0;
    const freed = await api.clearPellumDiskCache();
    await refreshModels();
    return freed;
  }

  // ---- engine ----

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
      setToast(t("preflight.engineInstallFailed", { engine, error }));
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
      setToast(errorText(err));
      return false;
    }
    if (!get().engineStatus?.pellumInstalled && !(await installEngine("pellum"))) return false;
    if (!get().engineStatus?.ffmpegInstalled && !(await installEngine("ffmpeg"))) return false;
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
      setToast("Rolled back pellum to previous version");
    } catch (err) {
      setToast(errorText(err));
    }
  }

  async function runDoctor(): Promise<void> {
    if (!inShell()) return;
    set({ runningDoctor: true });
    try {
      set({ doctorReport: await api.runPellumDoctor() });
    } catch (err) {
      setToast(errorText(err));
    } finally {
      set({ runningDoctor: false });
    }
  }

  // ---- settings and first run ----

  /** Saves the settings; the models folder is kept (it changes only through a move). */
  async function saveSettings(next: T.AppSettings): Promise<void> {
    const current = get().settings;
    const record = current ? { ...next, modelsDir: current.modelsDir } : next;
    if (!inShell()) {
      set({ settings: record });
      return;
    }
    set({ settings: await api.updateSettings(record) });
    await Promise.all([refreshHardware(), refreshModels()]);
  }

  async function completeSetup(): Promise<void> {
    const { settings, activeTab } = get();
    if (!settings) return;
    set({ activeTab: "ref2va" });
    try {
      await saveSettings({ ...settings, setupCompleted: true });
    } catch (err) {
      set({ activeTab });
      setToast(errorText(err));
    }
  }

  async function reopenSetup(): Promise<void> {
    const settings = get().settings;
    if (!settings) return;
    try {
      await saveSettings({ ...settings, setupCompleted: false });
    } catch (err) {
      setToast(errorText(err));
    }
  }

  async function panicRelease(): Promise<boolean> {
    if (!inShell()) return false;
    const stopped = await api.panicReleaseResources();
    set({ telemetry: await api.getLiveTelemetry() });
    return stopped;
  }

  // ---- models folder moves ----

  function setRelocationProgress(p: T.ModelsMoveProgress): void {
    set({ relocation: p });
    const key = (name: string) => moveTextKey(p.op, name);
    switch (p.phase) {
      case "done":
        if (p.error) setToast(t(key("doneWithWarning"), { error: p.error }), LONG_TOAST_MS);
        else if (p.filesTotal > 0) setToast(t(key("done")));
        void (async () => {
          if (!inShell()) return;
          try {
            set({ settings: await api.getSettings() });
          } catch {
            // the settings keep their last value
          }
          await Promise.allSettled([refreshModels(), refreshHardware()]);
        })();
        break;
      case "failed":
        setToast(t(key("failed"), { error: p.error ?? "" }), LONG_TOAST_MS);
        break;
      case "cancelled":
        if (p.error) setToast(t(key("cancelledWithError"), { error: p.error }), LONG_TOAST_MS);
        else setToast(t(key("cancelled")));
        break;
      default:
        break;
    }
  }

  async function runRelocation(op: "move" | "merge", run: () => Promise<unknown>): Promise<void> {
    set({
      relocation: { op, phase: "preparing", currentFile: null, bytesDone: 0, bytesTotal: 0, filesDone: 0, filesTotal: 0, error: null },
    });
    let error: string | null = null;
    try {
      await run();
    } catch (err) {
      error = errorText(err);
    }
    await sleep(800);
    const current = get().relocation;
    if (!current || !ACTIVE_MOVE_PHASES.has(current.phase)) return;
    const phase = error === null ? "done" : error.toLowerCase().startsWith("cancelled") ? "cancelled" : "failed";
    setRelocationProgress({ ...current, phase, error });
  }

  async function requestModelsMove(dir: string): Promise<void> {
    if (!inShell()) return;
    if (isRelocating()) {
      setToast(t("modelsMove.alreadyRunning"));
      return;
    }
    let plan: T.RelocationPlan;
    try {
      plan = await api.planModelsMove(dir);
    } catch (err) {
      setToast(errorText(err), LONG_TOAST_MS);
      return;
    }
    if (isRelocating()) return;
    set({ pendingMove: plan });
    if (plan.nothingToMove && moveBlocker(plan) === null) await confirmModelsMove();
  }

  async function confirmModelsMove(): Promise<void> {
    const plan = get().pendingMove;
    if (!inShell() || !plan || moveBlocker(plan) !== null || isRelocating()) return;
    set({ pendingMove: null });
    await runRelocation("move", () => api.moveModelsDir(plan.targetDir));
  }

  async function cancelRelocation(): Promise<void> {
    if (!inShell()) return;
    try {
      await api.cancelModelsRelocation();
    } catch (err) {
      setToast(errorText(err));
    }
  }

  async function mergeStranded(): Promise<void> {
    if (!inShell() || !get().stranded) return;
    if (isRelocating()) {
      setToast(t("modelsMove.alreadyRunning"));
      return;
    }
    await runRelocation("merge", () => api.mergeStrandedModels());
  }

  async function deleteStranded(): Promise<void> {
    if (!inShell() || !get().stranded) return;
    if (isRelocating()) {
      setToast(t("modelsMove.alreadyRunning"));
      return;
    }
    try {
      const freed = await api.deleteStrandedModels();
      setToast(t("modelsMove.strandedDeleted", { size: formatBytes(freed) }));
    } catch (err) {
      setToast(t("modelsMove.strandedDeleteFailed", { error: errorText(err) }), LONG_TOAST_MS);
    }
    await refreshModels().catch(() => {});
  }

  // ---- start-up ----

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
      const settings = api.getSettings().then((s) => set({ settings: s }));
      [, telemetry] = await Promise.all([settings, api.getLiveTelemetry()]);
    } catch (err) {
      set({ bootstrapFailed: true });
      setToast(errorText(err), LONG_TOAST_MS);
      return;
    }
    set({ telemetry });
    const reads = await Promise.allSettled([refreshHardware(), refreshEngineStatus(), refreshModels(), refreshStudioData()]);
    for (const read of reads) {
      if (read.status === "rejected") console.error("startup read failed:", read.reason);
    }
    if (get().engineStatus?.pellumInstalled) set({ activeTab: "ref2va" });
    if (reads[1].status === "fulfilled") void runPostUpdateEngineUpdate();
  }

  const actions = {
    setSettingsSection: (settingsSection: SettingsSection) => set({ settingsSection }),
    setActiveTab: (activeTab: TabId) => set({ activeTab }),
    openSettingsSection: (settingsSection: SettingsSection) => set({ activeTab: "settings", settingsSection }),
    setTelemetry: (telemetry: T.LiveTelemetry) => set({ telemetry }),
    setUpdater: (updater: T.AppUpdateStatus) => set({ updater }),
    setEngineProgress: (engineProgress: T.EngineInstallProgress | null) => set({ engineProgress }),
    dismissUpdate: (version: string) => set({ dismissedUpdateVersion: version }),
    clearDismissedUpdate: () => set({ dismissedUpdateVersion: null }),
    dismissModelsMove: () => set({ pendingMove: null }),
    isRelocating,
    setToast,
    upsertRenderJob,
    appendJobLog,
    upsertDownloadTask,
    setRelocationProgress,
    refreshHardware,
    refreshEngineStatus,
    refreshModels,
    refreshStudioData,
    refreshStranded,
    setQuantOverride,
    submitRender,
    deleteRenderJob,
    downloadFeatureModels,
    downloadSingleModel,
    pauseDownload,
    cancelDownload,
    saveHfToken,
    importLora,
    deleteModelFile,
    clearPellumCache,
    installEngine,
    installEngines,
    runPostUpdateEngineUpdate,
    updateOutdatedEngines,
    rollbackPellum,
    runDoctor,
    saveSettings,
    completeSetup,
    reopenSetup,
    panicRelease,
    requestModelsMove,
    confirmModelsMove,
    cancelRelocation,
    mergeStranded,
    deleteStranded,
    bootstrap,
  };

  return { ...store, actions };
}

export type AppStore = ReturnType<typeof createAppStore>;
export type AppActions = AppStore["actions"];
