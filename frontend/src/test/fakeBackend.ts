// A fake BackendApi for store and component tests: every command is a vi.fn
// with a harmless default answer that a test can replace.
import { vi } from "vitest";
import type { StoreBackend } from "../store/appStore";
import type * as T from "../lib/types";

export const sampleSettings = (over: Partial<T.AppSettings> = {}): T.AppSettings => ({
  enginesDir: "/home/u/.local/share/zorvane-ai-studio/engines",
  modelsDir: "/home/u/models",
  outputsDir: "/home/u/Videos/Zorvane",
  language: "th",
  idleUnloadSecs: 300,
  gpuLoadMode: "smooth",
  livePreview: true,
  upscaleLowVram: false,
  openrouterModel: "google/gemini-3.8-flash",
  mcpEnabled: false,
  mcpPort: 17860,
  setupCompleted: true,
  ...over,
});

export const sampleTelemetry = (over: Partial<T.LiveTelemetry> = {}): T.LiveTelemetry => ({
  vramUsedMb: 4096,
  vramTotalMb: 24576,
  gpuTempC: 55,
  ramUsedMb: 16384,
  ramTotalMb: 65536,
  ramAvailableMb: 49152,
  commitAvailableMb: 60000,
  activeEngineRunning: false,
  ...over,
});

export const sampleEngineStatus = (over: Partial<T.EngineStatus> = {}): T.EngineStatus => ({
  pellumInstalled: true,
  pellumVersion: "0.5.20",
  pellumCanRollbackTo: null,
  pellumPinnedVersion: "0.5.20",
  pellumOutdated: false,
  ffmpegInstalled: true,
  ffmpegVersion: "7.1",
  ffmpegPinnedVersion: "7.1",
  ffmpegOutdated: false,
  ...over,
});

export const sampleJob = (id: string, over: Partial<T.RenderJobRecord> = {}): T.RenderJobRecord => ({
  id,
  mode: "ref2va",
  source: "studio",
  status: "completed",
  stage: "complete",
  progressPercent: 100,
  createdAt: "2026-12-31T10:00:00Z",
  width: 1280,
  height: 720,
  durationSecs: 5,
  prompt: "a cat",
  ...over,
});

export const sampleDownload = (filename: string, over: Partial<T.DownloadProgress> = {}): T.DownloadProgress => ({
  filename,
  displayName: filename,
  subfolder: "diffusion_models",
  state: "downloading",
  downloadedBytes: 10,
  totalBytes: 100,
  percent: 10,
  speedMbps: 50,
  etaSecs: 3,
  error: null,
  ...over,
});

export const samplePlan = (over: Partial<T.RelocationPlan> = {}): T.RelocationPlan => ({
  sourceDir: "/home/u/models",
  targetDir: "/mnt/data/models",
  filesToTransfer: 3,
  bytesToTransfer: 3_000_000,
  duplicateBytes: 0,
  conflicts: [],
  sameVolume: false,
  targetFreeBytes: 10_000_000_000,
  enoughSpace: true,
  nothingToMove: false,
  pathIssue: null,
  busy: [],
  updating: false,
  relocating: false,
  ...over,
});

export const sampleUpdater = (over: Partial<T.AppUpdateStatus> = {}): T.AppUpdateStatus => ({
  currentVersion: "0.4.0",
  lastCheckedAt: null,
  available: { version: "0.5.0", notes: "notes", date: null },
  phase: { phase: "available" },
  forced: false,
  forceUpdateBelow: null,
  blockers: [],
  catalogSource: "remote",
  manualDownloadUrl: "https://example.org/download",
  lastCheckError: null,
  baseUrlOverride: null,
  updatesEnabled: true,
  ...over,
});

/** The Ideogram licence, not yet accepted. */
export const sampleLicenceStatus = (): T.LicenseStatus => ({
  key: "ideogram46",
  accepted: false,
  acceptedVersion: null,
  acceptedAt: null,
  currentVersion: "1",
  licenseUrl: "https://example.org/l",
});

export const sampleOverview = (): T.ModelsOverview => ({
  activeQuant: "int4",
  features: [],
  allModels: [],
  storage: {
    modelsDir: "/home/u/models",
    diskAvailableGb: 500,
    pellumCachePath: null,
    pellumCachePaths: [],
    pellumCacheBytes: 0,
    totalManagedBytes: 0,
  },
  hasHfToken: false,
});

export function fakeBackend(inShell = true) {
  const api = {
    isDesktopShell: vi.fn(() => inShell),
    getSettings: vi.fn(async () => sampleSettings()),
    updateSettings: vi.fn(async (s: T.AppSettings) => s),
    runHardwareCheck: vi.fn(async () => ({ grade: "ready" }) as T.HardwareReport),
    getLiveTelemetry: vi.fn(async () => sampleTelemetry()),
    panicReleaseResources: vi.fn(async () => false),
    getEngineStatus: vi.fn(async () => sampleEngineStatus()),
    installManagedEngine: vi.fn(async (_engine: T.EngineKey) => sampleEngineStatus()),
    takePostUpdateEnginePlan: vi.fn(async (): Promise<T.PostUpdateEnginePlan> => ({
      pellum: false,
      ffmpeg: false,
      pellumVersion: null,
      ffmpegVersion: null,
    })),
    rollbackPellumEngine: vi.fn(async () => sampleEngineStatus()),
    runPellumDoctor: vi.fn(async () => ({ success: true, exitCode: 0, rawOutput: "ok", checks: [] })),
    clearPellumDiskCache: vi.fn(async () => 0),
    getModelsOverview: vi.fn(async (_q?: T.QuantVariant | null) => sampleOverview()),
    downloadFeatureModels: vi.fn(async (_f: string, _q?: T.QuantVariant | null): Promise<T.DownloadProgress[]> => []),
    downloadSingleModel: vi.fn(async (_f: string): Promise<T.DownloadProgress[]> => []),
    pauseModelDownload: vi.fn(async (_f: string): Promise<T.DownloadProgress[]> => []),
    cancelModelDownload: vi.fn(async (_f: string, _s: string, _d: boolean): Promise<T.DownloadProgress[]> => []),
    listModelDownloads: vi.fn(async (): Promise<T.DownloadProgress[]> => []),
    saveHfToken: vi.fn(async (_t: string): Promise<unknown> => null),
    listLocalLoras: vi.fn(async (): Promise<T.LocalFileEntry[]> => []),
    importLocalLora: vi.fn(async (p: string) => ({ filename: p.split("/").pop()!, path: p, sizeBytes: 1 })),
    deleteModelFile: vi.fn(async (_s: string, _f: string): Promise<unknown> => 1),
    listRenderJobs: vi.fn(async (): Promise<T.RenderJobRecord[]> => []),
    submitRenderJob: vi.fn(async (_i: T.SubmitRenderInput) => sampleJob("new", { status: "queued" })),
    deleteRenderJob: vi.fn(async (_id: string): Promise<T.RenderJobRecord[]> => []),
    planModelsMove: vi.fn(async (_d: string) => samplePlan()),
    moveModelsDir: vi.fn(async (_d: string): Promise<unknown> => null),
    cancelModelsRelocation: vi.fn(async (): Promise<unknown> => null),
    scanStrandedModels: vi.fn(async (): Promise<T.StrandedFolderEntry | null> => null),
    mergeStrandedModels: vi.fn(async (): Promise<unknown> => null),
    deleteStrandedModels: vi.fn(async () => 0),
    pickLoraFile: vi.fn(async (): Promise<string | null> => null),
  } satisfies StoreBackend;
  return api;
}

export type FakeBackend = ReturnType<typeof fakeBackend>;

/** A promise with its resolve and reject at hand. */
export function deferred<V>() {
  let resolve!: (value: V) => void;
  let reject!: (err: unknown) => void;
  const promise = new Promise<V>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
