// What the upscale screen shows of its jobs: which jobs are its own, their
// elapsed time, the size chip and the kind chip, and the name on each card.
import { hasResult, isVideoPath } from "../../components/history/historyModel";
import type { RenderJobRecord } from "../../lib/types";

export const UPSCALE_SCALE = 2;

export const upscaleJobs = (jobs: readonly RenderJobRecord[]) => jobs.filter((j) => j.source === "upscale");

export const jobFactor = (job: RenderJobRecord) => job.upscaleScale || UPSCALE_SCALE;

/** Elapsed time without a leading zero on the seconds: 42s, 1m 5s. */
export function upscaleElapsedText(job: Pick<RenderJobRecord, "createdAt" | "finishedAt">): string {
  if (!job.finishedAt) return "";
  const secs = Math.round((Date.parse(job.finishedAt) - Date.parse(job.createdAt)) / 1000);
  if (!Number.isFinite(secs) || secs <= 0) return "";
  return secs < 60 ? `${secs}s` : `${Math.floor(secs / 60)}m ${secs % 60}s`;
}

const sizeText = (w: number, h: number) => `${w}×${h}`;

/** The input size (the result divided by the factor) leading to the result size. */
export function sizeChip(job: RenderJobRecord): string {
  const f = jobFactor(job);
  return `${sizeText(Math.round(job.width / f), Math.round(job.height / f))} → ${sizeText(job.width, job.height)}`;
}

/** A video's seconds, or null for a picture (the caller writes its word for it). */
export function videoSeconds(job: RenderJobRecord): number | null {
  return isVideoPath(job.outputPath ?? job.upscaleSourcePath) ? job.durationSecs : null;
}

const baseName = (path: string) => path.split(/[\\/]/).pop() ?? path;

export function cardName(job: RenderJobRecord): string {
  const path = job.upscaleSourcePath || job.outputPath;
  return path ? baseName(path) : job.id;
}

/** A finished upscale that has both the file before and the file after. */
export const canCompare = (job: RenderJobRecord | null) => !!job && hasResult(job) && !!job.upscaleSourcePath;

export const resultSize = (size: { width: number; height: number } | null) =>
  size ? sizeText(size.width * UPSCALE_SCALE, size.height * UPSCALE_SCALE) : null;
export const inputSizeText = (size: { width: number; height: number } | null) => (size ? sizeText(size.width, size.height) : null);
