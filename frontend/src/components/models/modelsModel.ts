// The rules of the model screens that need no React: which downloads are
// active or in flight, a feature's combined download progress (the model
// manager's feature cards and the upscale note share it), the ETA and status
// texts of a download, and which files the Ideogram licence gates.
import { formatBytes } from "../../lib/format";
import type { DownloadProgress, DownloadState, FeatureReadiness } from "../../lib/types";

export const LICENCE_KEY = "ideogram46";
export const LICENSED_FEATURE = "ideogram_image";
export const LICENSED_FILE_IDS: ReadonlySet<string> = new Set(["ideogram_dit", "ideogram_text_encoder", "ideogram_vae"]);

const MIB = 1_048_576;
const ACTIVE: ReadonlySet<DownloadState> = new Set(["queued", "downloading", "verifying", "paused", "failed"]);
const IN_FLIGHT: ReadonlySet<DownloadState> = new Set(["queued", "downloading", "verifying"]);

export const isInFlight = (task: DownloadProgress | undefined) => !!task && IN_FLIGHT.has(task.state);

/** The downloads the active list shows, in the order the store holds them. */
export function activeDownloads(tasks: Record<string, DownloadProgress>): DownloadProgress[] {
  return Object.values(tasks).filter((task) => ACTIVE.has(task.state));
}

export interface FeatureProgress {
  /** Every missing file has a completed or in-flight download. */
  busy: boolean;
  percent: number;
}

/**
 * Progress over all of a feature's files, so a file that finishes (and then
 * reads as installed) stays in both sums and the percentage never falls:
 * each counts with its download's size, else its installed size, else its
 * catalogue size; an installed file or a completed download counts whole,
 * one in flight with what it has so far. The feature is busy while every
 * missing file has a completed or in-flight download.
 */
export function featureProgress(feature: FeatureReadiness, tasks: Record<string, DownloadProgress>): FeatureProgress {
  let counted = 0;
  let total = 0;
  let busy = feature.models.some((m) => !m.installed);
  for (const file of feature.models) {
    const task = tasks[file.filename];
    const size =
      task && task.totalBytes > 0
        ? task.totalBytes
        : file.installed && file.installedBytes > 0
          ? file.installedBytes
          : file.approxSizeMb * MIB;
    total += size;
    if (file.installed || task?.state === "completed") counted += size;
    else if (isInFlight(task)) counted += Math.min(task!.downloadedBytes, size);
    else busy = false;
  }
  return { busy, percent: total > 0 ? Math.min(100, (counted / total) * 100) : 0 };
}

/** "--" when unknown, else 42s, 3m 5s or 1h 12m. */
export function etaText(secs: number | null | undefined): string {
  if (typeof secs !== "number" || !Number.isFinite(secs) || secs < 0) return "--";
  const s = Math.round(secs);
  if (s < 60) return `${s}s`;
  if (s < 3600) return `${Math.floor(s / 60)}m ${s % 60}s`;
  return `${Math.floor(s / 3600)}h ${Math.floor((s % 3600) / 60)}m`;
}

/** The status line under a download's name. */
export function downloadStatusLine(task: DownloadProgress, t: (key: string, values?: Record<string, unknown>) => string): string {
  let line = t(`models.state.${task.state}`);
  if (task.state === "downloading") line += ` • ${task.speedMbps.toFixed(1)} MB/s • ${t("models.eta", { time: etaText(task.etaSecs) })}`;
  line += ` • ${formatBytes(task.downloadedBytes)}`;
  if (task.totalBytes > 0) line += ` / ${formatBytes(task.totalBytes)}`;
  return `${line} (${task.percent.toFixed(1)}%)`;
}
