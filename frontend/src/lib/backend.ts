// BackendApi: the one way the page reaches the back end. One wrapper per
// command, one subscription per event, the native dialogs, local-file URLs
// and the link opener. Wrappers neither catch nor retry: a rejection carries
// the back end's error text to the caller unchanged.
import i18n from "../i18n";
import { appMediaUrl, fileUrl, invoke, invokeRaw, isDesktopShell, listen } from "./bridge";
import type * as T from "./types";

export { appMediaUrl, isDesktopShell };

/** Message of an error object, otherwise the value as text. */
export function errorText(err: unknown): string {
  if (err instanceof Error) return err.message;
  if (typeof err === "string") return err;
  if (err && typeof err === "object" && typeof (err as { message?: unknown }).message === "string") {
    return (err as { message: string }).message;
  }
  return String(err);
}

// ---- commands ----

export const getSettings = () => invoke<T.AppSettings>("get_settings");
export const updateSettings = (newSettings: T.AppSettings) => invoke<T.AppSettings>("update_settings", { newSettings });
export const runHardwareCheck = () => invoke<T.HardwareReport>("run_hardware_check");
export const getLiveTelemetry = () => invoke<T.LiveTelemetry>("get_live_telemetry");
export const checkRenderPreflight = (req: T.RenderBudgetRequest) => invoke<T.RenderBudgetVerdict>("check_render_preflight", { req });
export const panicReleaseResources = () => invoke<boolean>("panic_release_resources");

export const getEngineStatus = () => invoke<T.EngineStatus>("get_engine_status");
export const installManagedEngine = (engine: T.EngineKey) => invoke<T.EngineStatus>("install_managed_engine", { engine });
export const takePostUpdateEnginePlan = () => invoke<T.PostUpdateEnginePlan>("take_post_update_engine_plan");
export const rollbackPellumEngine = () => invoke<T.EngineStatus>("rollback_pellum_engine");
export const runPellumDoctor = () => invoke<T.DoctorReport>("run_pellum_doctor");
export const clearPellumDiskCache = () => invoke<number>("clear_pellum_disk_cache");

export const getModelsOverview = (quantOverride: T.QuantVariant | null = null) =>
  invoke<T.ModelsOverview>("get_models_overview", { quantOverride });
export const downloadFeatureModels = (featureKey: string, quantOverride: T.QuantVariant | null = null) =>
  invoke<T.DownloadProgress[]>("download_feature_models", { featureKey, quantOverride });
export const downloadSingleModel = (filename: string) => invoke<T.DownloadProgress[]>("download_single_model", { filename });
export const getModelLicenseStatus = (key: string) => invoke<T.LicenseStatus>("get_model_license_status", { key });
export const acceptModelLicense = (key: string, version: string) => invoke<unknown>("accept_model_license", { key, version });
export const pauseModelDownload = (filename: string) => invoke<T.DownloadProgress[]>("pause_model_download", { filename });
export const cancelModelDownload = (filename: string, subfolder: string, deletePartial: boolean) =>
  invoke<T.DownloadProgress[]>("cancel_model_download", { filename, subfolder, deletePartial });
export const listModelDownloads = () => invoke<T.DownloadProgress[]>("list_model_downloads");
export const saveHfToken = (token: string) => invoke<unknown>("save_hf_token", { token });
export const listLocalLoras = () => invoke<T.LocalFileEntry[]>("list_local_loras");
export const importLocalLora = (sourcePath: string) => invoke<T.LocalFileEntry>("import_local_lora", { sourcePath });
export const deleteModelFile = (subfolder: string, filename: string) => invoke<unknown>("delete_model_file", { subfolder, filename });

export const listRenderJobs = () => invoke<T.RenderJobRecord[]>("list_render_jobs");
export const submitRenderJob = (input: T.SubmitRenderInput) => invoke<T.RenderJobRecord>("submit_render_job", { input });
export const deleteRenderJob = (jobId: string) => invoke<T.RenderJobRecord[]>("delete_render_job", { jobId });
export const revealInExplorer = (path: string) => invoke<unknown>("reveal_in_explorer", { path });
export const getUpscaleStatus = () => invoke<T.UpscaleAvailability>("get_upscale_status");
export const upscaleRenderJob = (jobId: string, scale = 2) => invoke<T.RenderJobRecord>("upscale_render_job", { jobId, scale });
export const submitUpscaleFile = (inputPath: string, scale = 2) => invoke<T.RenderJobRecord>("submit_upscale_file", { inputPath, scale });

export const planModelsMove = (newDir: string) => invoke<T.RelocationPlan>("plan_models_move", { newDir });
export const moveModelsDir = (newDir: string) => invoke<unknown>("move_models_dir", { newDir });
export const cancelModelsRelocation = () => invoke<unknown>("cancel_models_relocation");
export const scanStrandedModels = () => invoke<T.StrandedFolderEntry | null>("scan_stranded_models");
export const mergeStrandedModels = () => invoke<unknown>("merge_stranded_models");
export const deleteStrandedModels = () => invoke<number>("delete_stranded_models");
export const getStorageChoices = () => invoke<T.StorageChoices>("get_storage_choices");

export const exportSideBySideVideo = (originalPath: string, resultPath: string, outputPath: string, height: number) =>
  invoke<string>("export_side_by_side_video", { originalPath, resultPath, outputPath, height });
export const probeMediaDuration = (path: string) => invoke<number>("probe_media_duration", { path });
/** Sends the WAV file's bytes themselves as the request body. */
export const saveRecordedAudio = (wav: Uint8Array) => invokeRaw<string>("save_recorded_audio", wav);
export const ensureMediapipeSegmenterModel = () => invoke<string>("ensure_mediapipe_segmenter_model");
export const ensureMediapipeFaceLandmarkerModel = () => invoke<string>("ensure_mediapipe_face_landmarker_model");
export const preparePreblurFrames = (videoPath: string, maxSecs: number) =>
  invoke<T.PreblurFrames>("prepare_preblur_frames", { videoPath, maxSecs });
/** The JPEG travels as the request's raw body, with its folder and index beside it. */
export const writePreblurFrame = (workDir: string, frameIndex: number, jpegBytes: Uint8Array | number[]) =>
  invokeRaw<unknown>("write_preblur_frame", Uint8Array.from(jpegBytes), { workDir, frameIndex });
export const assemblePreblurVideo = (workDir: string, originalVideoPath: string, fps: number) =>
  invoke<string>("assemble_preblur_video", { workDir, originalVideoPath, fps });

export const getCopilotConfig = () => invoke<T.CopilotConfig>("get_copilot_config");
export const setOpenRouterApiKey = (apiKey: string) => invoke<boolean>("set_openrouter_api_key", { apiKey });
export const listOpenRouterModels = () => invoke<T.ChatModelEntry[]>("list_openrouter_models");
export const enhancePrompt = (input: T.EnhancePromptRequest) => invoke<T.EnhancePromptResult>("enhance_prompt", { input });

export const getAgentServerStatus = () => invoke<T.AgentServerStatus>("get_agent_server_status");
export const startAgentServer = (port: number | null = null) => invoke<T.AgentServerStatus>("start_agent_server", { port });
export const stopAgentServer = () => invoke<T.AgentServerStatus>("stop_agent_server");
export const getAgentApiToken = () => invoke<string>("get_agent_api_token");
export const regenerateAgentApiToken = () => invoke<string>("regenerate_agent_api_token");
export const testAgentServerConnection = () => invoke<T.AgentConnectionTestResult>("test_agent_server_connection");

export const updaterStatus = () => invoke<T.AppUpdateStatus>("updater_status");
export const updaterCheck = () => invoke<T.AppUpdateStatus>("updater_check");
export const updaterInstall = () => invoke<T.AppUpdateStatus>("updater_install");

// ---- dialogs ----

export interface DialogFilter {
  name: string;
  extensions: string[];
}

interface OpenDialogOptions {
  directory: boolean;
  multiple: boolean;
  filters?: DialogFilter[];
  defaultPath?: string | null;
  /** The dialog's title: what is being chosen. */
  title?: string;
}

// The native dialog speaks the page's language, whatever the system's is:
// its title, its filter names and its two buttons come from the page.
const buttonLabels = (accept: "dialogs.open" | "dialogs.save") => ({
  acceptLabel: i18n.t(accept),
  cancelLabel: i18n.t("dialogs.cancel"),
});

/** Keeps a dialog's answer only when it is one path; cancel and anything else give null. */
function singlePath(answer: unknown): string | null {
  return typeof answer === "string" && answer !== "" ? answer : null;
}

async function openDialog(options: OpenDialogOptions): Promise<string | null> {
  if (!isDesktopShell()) return null;
  return singlePath(await invoke<unknown>("shell:open_dialog", { ...options, ...buttonLabels("dialogs.open") }));
}

// `kind` names the dialog's title ("dialogs.<kind>Title") and its filter ("dialogs.<kind>Filter").
function pickFile(kind: string, extensions: string[]): Promise<string | null> {
  return openDialog({
    directory: false,
    multiple: false,
    title: i18n.t(`dialogs.${kind}Title`),
    filters: [{ name: i18n.t(`dialogs.${kind}Filter`), extensions }],
  });
}

const IMAGE_EXTENSIONS = ["png", "jpg", "jpeg", "webp"];

export const pickMediaFile = (withVideo = true) =>
  withVideo ? pickFile("media", [...IMAGE_EXTENSIONS, "mp4", "mov", "mkv"]) : pickFile("image", IMAGE_EXTENSIONS);
export const pickUpscaleFile = () => pickFile("upscale", ["mp4", "mov", "mkv", "webm", ...IMAGE_EXTENSIONS]);
export const pickLoraFile = () => pickFile("lora", ["safetensors"]);
export const pickAudioFile = () => pickFile("audio", ["mp3", "wav", "m4a", "aac", "ogg", "flac", "opus"]);
export const pickVideoFile = () => pickFile("video", ["mp4", "mov", "mkv", "webm"]);
/** A folder picker starting in `startDir`, titled with what is being chosen. */
export const pickFolder = (startDir: string | null | undefined, title: string) =>
  openDialog({ directory: true, multiple: false, defaultPath: startDir ?? null, title });

export async function pickSaveVideoPath(proposedPath?: string | null): Promise<string | null> {
  if (!isDesktopShell()) return null;
  const answer = await invoke<unknown>("shell:save_dialog", {
    title: i18n.t("dialogs.saveVideoTitle"),
    filters: [{ name: i18n.t("dialogs.saveVideoFilter"), extensions: ["mp4"] }],
    defaultPath: proposedPath ?? null,
    ...buttonLabels("dialogs.save"),
  });
  return singlePath(answer);
}

// ---- local files and links ----

/** URL the web view may load for a local path ("" for no path). */
export function toAssetUrl(path: string | null | undefined): string {
  if (!path) return "";
  if (!isDesktopShell()) return path;
  return fileUrl(path) ?? path;
}

/** Opens an address in the user's browser or mail program. */
export async function openExternalUrl(url: string): Promise<void> {
  if (!isDesktopShell()) {
    window.open(url, "_blank", "noopener,noreferrer");
    return;
  }
  await invoke<unknown>("shell:open_url", { url });
}

// ---- events ----

type Unsubscribe = () => void;

function subscribe<P>(name: string) {
  return (handler: (payload: P) => void): Promise<Unsubscribe> => Promise.resolve(listen<P>(name, handler));
}

export const onLiveTelemetry = subscribe<T.LiveTelemetry>("live-telemetry");
export const onUpdaterStatus = subscribe<T.AppUpdateStatus>("updater-status");
export const onEngineInstallProgress = subscribe<T.EngineInstallProgress>("engine-install-progress");
export const onModelDownloadProgress = subscribe<T.DownloadProgress>("model-download-progress");
export const onModelsMoveProgress = subscribe<T.ModelsMoveProgress>("models-move-progress");
export const onJobUpdated = subscribe<T.RenderJobRecord>("job-updated");
export const onJobLog = subscribe<T.JobLogLine>("job-log");
export const onJobHistorySaveFailed = subscribe<T.JobHistorySaveFailure>("job-history-save-failed");
