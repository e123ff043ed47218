// The back end's records as the page reads them. They arrive as plain JSON
// objects; only the fields the page uses are named, and every record may
// carry more (the page sends settings back whole, so no key is lost).

export type Lang = "th" | "en";
export type QuantVariant = "int4" | "nvfp4";
export type StudioMode = "ref2va" | "fl2va" | "h3_image";
export type JobStatus = "queued" | "running" | "completed" | "failed" | "cancelled";
export type EngineKey = "pellum" | "ffmpeg";

export interface AppSettings {
  enginesDir: string;
  modelsDir: string;
  outputsDir: string;
  language: string;
  idleUnloadSecs: number;
  gpuLoadMode: string;
  livePreview: boolean;
  upscaleLowVram: boolean;
  openrouterModel: string;
  mcpEnabled: boolean;
  mcpPort: number;
  setupCompleted?: boolean | null;
  lastAppVersion?: string | null;
  [key: string]: unknown;
}

export interface LiveTelemetry {
  vramUsedMb: number;
  vramTotalMb: number;
  gpuTempC: number | null;
  ramUsedMb: number;
  ramTotalMb: number;
  ramAvailableMb: number;
  commitAvailableMb: number;
  activeEngineRunning: boolean;
}

export type ReadinessGrade = "ready" | "ready_with_caution" | "needs_driver_update" | "unsupported";

export interface HardwareIssue {
  code: string;
  severity: string;
  titleKey: string;
  detail: string;
  actionUrl: string | null;
}

export interface HardwareReport {
  grade: ReadinessGrade;
  gpu: {
    detected: boolean;
    name: string;
    archTag: string;
    driverVersion: string;
    cudaDriverVersion: string | null;
    vramTotalMb: number;
    vramFreeMb: number;
    [key: string]: unknown;
  };
  memory: { ramTotalMb: number; ramAvailableMb: number; commitLimitMb: number; commitAvailableMb: number; [key: string]: unknown };
  disk: { targetPath: string; mountPoint: string; totalGb: number; availableGb: number; [key: string]: unknown };
  safetyProfile: {
    tier: string;
    recommendedQuant: QuantVariant;
    maxSafeWidth: number;
    maxSafeHeight: number;
    maxSafeSeconds: number;
    dynamicVramBudgetMb?: number;
    disablePreloadCodecs?: boolean;
    [key: string]: unknown;
  };
  issues: HardwareIssue[];
}

export interface RenderBudgetRequest {
  width: number;
  height: number;
  durationSecs: number;
  isVideo: boolean;
  proModeOverride: boolean;
  allowLongWindowed?: boolean;
}

export interface RenderBudgetVerdict {
  decision: "allow" | "warn_with_tips" | "block_critical";
  estimatedRamNeedMb: number;
  availableRamMb: number;
  availableCommitMb: number;
  availableVramMb: number;
  gpuTempC: number | null;
  reasons: string[];
  suggestions: string[];
  canOverrideInProMode: boolean;
}

export interface EngineStatus {
  pellumInstalled: boolean;
  pellumVersion: string | null;
  pellumPath?: string | null;
  pellumCanRollbackTo: string | null;
  pellumUpdateAvailable?: boolean;
  pellumPinnedVersion: string | null;
  pellumCompatibleWithApp?: boolean;
  pellumOutdated: boolean;
  ffmpegInstalled: boolean;
  ffmpegVersion: string | null;
  ffmpegPath?: string | null;
  ffmpegPinnedVersion: string | null;
  ffmpegOutdated: boolean;
  /** The catalogue offers a managed ffmpeg build (absent: as if it did). */
  ffmpegInstallable?: boolean;
  /** The version the system's ffmpeg reports, when only that one is found. */
  ffmpegSystemVersion?: string | null;
}

export interface EngineInstallProgress {
  engine: EngineKey;
  stage: "downloading" | "verifying" | "extracting" | "complete";
  downloadedBytes: number;
  totalBytes: number | null;
  percent: number;
}

export interface PostUpdateEnginePlan {
  pellum: boolean;
  ffmpeg: boolean;
  pellumVersion: string | null;
  ffmpegVersion: string | null;
}

export interface DoctorReport {
  success: boolean;
  exitCode: number | null;
  rawOutput: string;
  checks: { label: string; status: string; detail: string }[];
}

export interface ModelEntryStatus {
  id: string;
  displayName: string;
  subfolder: string;
  filename: string;
  hfRepo: string;
  approxSizeMb: number;
  installed: boolean;
  installedBytes: number;
  partialBytes: number;
}

export interface FeatureReadiness {
  featureKey: string;
  ready: boolean;
  missingCount: number;
  missingApproxMb: number;
  hasEnoughDiskSpace: boolean;
  models: ModelEntryStatus[];
}

export interface ModelsOverview {
  activeQuant: QuantVariant;
  features: FeatureReadiness[];
  allModels: ModelEntryStatus[];
  storage: {
    modelsDir: string;
    diskAvailableGb: number;
    pellumCachePath: string | null;
    pellumCachePaths: string[];
    pellumCacheBytes: number;
    totalManagedBytes: number;
    [key: string]: unknown;
  };
  hasHfToken: boolean;
}

export type DownloadState = "queued" | "downloading" | "verifying" | "paused" | "completed" | "failed" | "cancelled";

export interface DownloadProgress {
  filename: string;
  displayName: string;
  subfolder: string;
  state: DownloadState;
  downloadedBytes: number;
  totalBytes: number;
  percent: number;
  speedMbps: number;
  etaSecs: number | null;
  error: string | null;
}

export interface LicenseStatus {
  key: string;
  accepted: boolean;
  acceptedVersion: string | null;
  acceptedAt: string | null;
  currentVersion: string;
  licenseUrl: string;
}

export interface LocalFileEntry {
  filename: string;
  path: string;
  sizeBytes: number;
}

export interface SubmitRenderInput {
  mode: StudioMode;
  prompt: string;
  promptNeg: string | null;
  width: number;
  height: number;
  durationSecs: number;
  seed: number | null;
  steps: number | null;
  cfg: number | null;
  sampler: string | null;
  refs: string[];
  loras: string[];
  firstFrame: string | null;
  lastFrame: string | null;
  audioMode: string | null;
  audioFile?: string | null;
  qualityPreset: string | null;
  quantOverride: QuantVariant | null;
  proModeOverride: boolean;
  colorStabilize?: boolean | null;
  upscale?: boolean | null;
  upscaleScale: number | null;
  snapback?: boolean | null;
  source: string | null;
  originalVideoPath?: string | null;
  imageModel?: string | null;
}

export interface RenderJobRecord {
  id: string;
  mode: StudioMode;
  source?: string | null;
  status: JobStatus;
  stage: string;
  progressPercent: number;
  step?: number | null;
  totalSteps?: number | null;
  outputPath?: string | null;
  error?: string | null;
  createdAt: string;
  finishedAt?: string | null;
  width: number;
  height: number;
  durationSecs: number;
  prompt: string;
  upscaleState?: "queued" | "running" | null;
  upscaleError?: string | null;
  upscaleScale?: number | null;
  upscaleSourcePath?: string | null;
  [key: string]: unknown;
}

export interface PreviewFrame {
  width: number;
  height: number;
  rgbBase64: string;
}

/** Payload of "job-history-save-failed": the history file and the system's text. */
export interface JobHistorySaveFailure {
  file: string;
  error: string;
}

export interface JobLogLine {
  jobId: string;
  line: string;
  preview: PreviewFrame | null;
}

export interface UpscaleAvailability {
  engineSupported: boolean;
  engineVersion: string | null;
  modelsInstalled: boolean;
  ready: boolean;
}

export interface BusyEntry {
  kind: string;
  count: number;
}

export interface RelocationPlan {
  sourceDir: string;
  targetDir: string;
  filesToTransfer: number;
  bytesToTransfer: number;
  duplicateBytes: number;
  conflicts: string[];
  sameVolume: boolean;
  targetFreeBytes: number;
  enoughSpace: boolean;
  nothingToMove: boolean;
  pathIssue: "same" | "targetInsideSource" | "sourceInsideTarget" | null;
  busy: BusyEntry[];
  updating: boolean;
  relocating: boolean;
  /** Files at the target that the move would replace. */
  replacedFiles?: string[];
  /** Linked subfolders of the source, which stay where they are. */
  linksLeftBehind?: string[];
  /** FIFOs, sockets and devices in the source's subfolders, which stay where they are. */
  specialFilesLeftBehind?: string[];
}

export type MovePhase = "preparing" | "copying" | "finishing" | "done" | "failed" | "cancelled";

export interface ModelsMoveProgress {
  op: "move" | "merge";
  phase: MovePhase;
  currentFile: string | null;
  bytesDone: number;
  bytesTotal: number;
  filesDone: number;
  filesTotal: number;
  error: string | null;
}

export interface StrandedFolderEntry {
  dir: string;
  files: number;
  totalBytes: number;
  duplicateBytes: number;
  conflicts: string[];
  mergeable: boolean;
}

export interface DriveInfo {
  mount: string;
  label: string;
  totalBytes: number;
  freeBytes: number;
  isSystem: boolean;
}

export interface StorageChoices {
  drives: DriveInfo[];
  defaultModelsDir: string;
  defaultOutputsDir: string;
}

export interface PreblurFrames {
  workDir: string;
  framePaths: string[];
  fps: number;
}

export interface ChatModelEntry {
  id: string;
  name: string | null;
  contextLength: number | null;
  pricingPrompt: string | null;
  created: number | null;
}

export interface CopilotConfig {
  hasApiKey: boolean;
  activeModel: string;
  recommendedModels: ChatModelEntry[];
}

export type EnhancePromptRequest = Record<string, unknown>;

export interface EnhancePromptResult {
  enhancedPrompt: string;
  modelUsed: string;
  analyzedImages: number;
  analyzedVideoFrames: number;
}

export interface AgentServerStatus {
  running: boolean;
  port: number;
  mcpUrl: string;
  restBaseUrl: string;
  tokenPreview: string;
  requestCount: number;
  recentLogs: Record<string, unknown>[];
  /** Where the token is kept: still waiting for the keyring, in it, or for this run only. */
  tokenStorage?: "pending" | "stored" | "unsaved";
}

export type AgentConnectionTestResult = Record<string, unknown>;

export type UpdaterPhase =
  | { phase: "idle" | "checking" | "available" | "readyToInstall" | "installing" }
  | { phase: "downloading"; percent: number }
  | { phase: "error"; message: string };

export interface AppUpdateStatus {
  currentVersion: string;
  lastCheckedAt: string | null;
  available: { version: string; notes: string; date: string | null } | null;
  phase: UpdaterPhase;
  forced: boolean;
  forceUpdateBelow: string | null;
  blockers: BusyEntry[];
  catalogSource: "embedded" | "cache" | "remote";
  manualDownloadUrl: string | null;
  lastCheckError: string | null;
  baseUrlOverride: string | null;
  /** False in a build made without the updater key: nothing is checked or installed. */
  updatesEnabled: boolean;
}
