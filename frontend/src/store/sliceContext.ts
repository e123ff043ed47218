// What every slice of the store is built with: the back end, the texts, the
// one state record (slices read all of it and may write any field, but each
// owns the fields of its own state type) and the toast, which every slice
// uses to report a failure.
import type * as backend from "../lib/backend";
import type { Store } from "./createStore";
import type { AppState } from "./appStore";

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

/** The page's language: the code it shows, and the switch to another. */
export interface PageLanguage {
  current: () => string;
  change: (code: string) => Promise<unknown>;
}

export type ShowToast = (text: string | null, ms?: number) => void;
/** Toasts a failure: one the page knows in its own words with the back end's text behind "Details", else that text. */
export type ShowFailure = (err: unknown, ms?: number, lead?: string) => void;

export interface SliceContext {
  api: StoreBackend;
  t: Translate;
  get: Store<AppState>["getState"];
  set: Store<AppState>["setState"];
  /** Actions that reach the back end do nothing outside the desktop shell. */
  inShell: () => boolean;
  language: PageLanguage;
  setToast: ShowToast;
  showFailure: ShowFailure;
}

export const LONG_TOAST_MS = 10_000;
export const DEFAULT_TOAST_MS = 3_500;

export const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
