// The rules of the first-run wizard that need no React: sizes of mode sets
// and the storage choice on a Linux machine, where a drive is a mount point
// and folders are POSIX paths compared as written (case-sensitively).
import type { AppSettings, DriveInfo, FeatureReadiness, ModelsOverview, StorageChoices, StrandedFolderEntry } from "../../lib/types";

export const SETUP_STEPS = ["machine", "storage", "engine", "modes"] as const;
export type SetupStep = (typeof SETUP_STEPS)[number];

export const SETUP_MODES = ["h3_image", "fl2va", "ref2va", "upscale"] as const;
export type SetupMode = (typeof SETUP_MODES)[number];

export interface StorageChoice {
  modelsDir: string;
  outputsDir: string;
}

const MIB = 1024 * 1024;

/** Bytes of the models of the given features, each file counted once; installed ones skipped unless asked. */
export function missingFeatureBytes(features: readonly FeatureReadiness[], keys: readonly string[], countInstalled: boolean): number {
  const seen = new Set<string>();
  let bytes = 0;
  for (const feature of features) {
    if (!keys.includes(feature.featureKey)) continue;
    for (const model of feature.models) {
      if (seen.has(model.filename)) continue;
      seen.add(model.filename);
      if (model.installed && !countInstalled) continue;
      bytes += model.approxSizeMb * MIB;
    }
  }
  return bytes;
}

/** "/mnt//data/" reads "/mnt/data"; the root stays "/". */
export function normalizeDir(path: string): string {
  const collapsed = path.trim().replace(/\/{2,}/g, "/");
  return collapsed.length > 1 ? collapsed.replace(/\/+$/, "") : collapsed;
}

export const sameDir = (a: string, b: string) => normalizeDir(a) === normalizeDir(b);

/** True when `dir` is `mount` or lies below it (whole path components only). */
export function isUnder(dir: string, mount: string): boolean {
  const d = normalizeDir(dir);
  const m = normalizeDir(mount);
  return m === "/" ? d.startsWith("/") : d === m || d.startsWith(`${m}/`);
}

/** The system drive takes the offered defaults; another drive gets "<mount>/Zorvane/models" and ".../outputs". */
export function defaultDirsForDrive(drive: DriveInfo, choices: StorageChoices): StorageChoice {
  if (drive.isSystem) return { modelsDir: choices.defaultModelsDir, outputsDir: choices.defaultOutputsDir };
  const base = normalizeDir(drive.mount).replace(/\/$/, "");
  return { modelsDir: `${base}/Zorvane/models`, outputsDir: `${base}/Zorvane/outputs` };
}

/** The roomiest non-system drive when it holds what is needed, else the roomiest of all; ties go to the first listed. */
export function pickBestDrive(drives: readonly DriveInfo[], needed: number): DriveInfo | null {
  const roomiest = (list: readonly DriveInfo[]) =>
    list.reduce<DriveInfo | null>((best, d) => (!best || d.freeBytes > best.freeBytes ? d : best), null);
  const other = roomiest(drives.filter((d) => !d.isSystem));
  if (other && other.freeBytes >= needed) return other;
  return roomiest(drives);
}

/**
 * Where the wizard proposes the folders: where they are when models are
 * already there, or when model files left in another folder are offered to
 * be merged into the current one (proposing elsewhere would contradict that
 * offer); else on the best drive.
 */
export function suggestStorage(
  choices: StorageChoices,
  overview: ModelsOverview,
  settings: AppSettings,
  stranded: StrandedFolderEntry | null = null,
): StorageChoice {
  const current = { modelsDir: settings.modelsDir, outputsDir: settings.outputsDir };
  if (holdsModelFiles(overview) || stranded) return current;
  const needed = missingFeatureBytes(overview.features, SETUP_MODES, true);
  const drive = pickBestDrive(choices.drives, needed);
  return drive ? defaultDirsForDrive(drive, choices) : current;
}

export const holdsModelFiles = (overview: ModelsOverview) => overview.storage.totalManagedBytes - overview.storage.pellumCacheBytes > 0;

/** The drive a folder lies on: the deepest mount above it (every path is under "/"). */
export function driveOf(drives: readonly DriveInfo[], dir: string): DriveInfo | null {
  let found: DriveInfo | null = null;
  for (const drive of drives) {
    if (isUnder(dir, drive.mount) && (!found || normalizeDir(drive.mount).length > normalizeDir(found.mount).length)) found = drive;
  }
  return found;
}

/** The mount as shown: without a trailing "/" (the root stays "/"). */
export const mountLabel = (mount: string) => normalizeDir(mount);
