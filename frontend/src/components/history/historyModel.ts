// What the history cards show of a job: which jobs a screen lists, the shown
// job, elapsed time, the progress line, log line tones, chips, and the
// conversion of a preview frame into pixels.
import { dateTimeText } from "../../lib/format";
import type { PreviewFrame, RenderJobRecord, StudioMode } from "../../lib/types";
import type { CompareTarget } from "../creation";

export type HistoryFilter = "all" | "ideogram46" | "h3";

const OTHER_SOURCES = new Set(["avatar", "swap", "upscale"]);

export const isActiveJob = (job: RenderJobRecord) => job.status === "running" || job.status === "queued";
export const hasResult = (job: RenderJobRecord) => job.status === "completed" && !!job.outputPath;
export const isIdeogramRecord = (job: RenderJobRecord) => job.imageModel === "ideogram46";

/** The jobs of a studio tab, in the store's order. */
export function studioJobs(jobs: readonly RenderJobRecord[], mode: StudioMode, filter: HistoryFilter = "all"): RenderJobRecord[] {
  return jobs.filter((job) => {
    if (job.mode !== mode || OTHER_SOURCES.has(job.source ?? "")) return false;
    if (filter === "ideogram46") return isIdeogramRecord(job);
    if (filter === "h3") return !isIdeogramRecord(job);
    return true;
  });
}

/** The job shown large: the selected one while it is listed, else the newest. */
export function shownJob(listed: readonly RenderJobRecord[], selectedId: string | null): RenderJobRecord | null {
  return listed.find((j) => j.id === selectedId) ?? listed[0] ?? null;
}

export function elapsedText(job: Pick<RenderJobRecord, "createdAt" | "finishedAt">): string {
  if (!job.finishedAt) return "";
  const secs = Math.round((Date.parse(job.finishedAt) - Date.parse(job.createdAt)) / 1000);
  if (!Number.isFinite(secs) || secs <= 0) return "";
  if (secs < 60) return `${secs}s`;
  return `${Math.floor(secs / 60)}m ${String(secs % 60).padStart(2, "0")}s`;
}

/** Text lookup as the screens have it from i18next. */
export type Translate = (key: string, values?: Record<string, unknown>) => string;

// The stages the back end names; an unknown one is shown as its own words.
const KNOWN_STAGES = new Set([
  "queued",
  "starting",
  "loading_model",
  "encoding_prompt",
  "denoising",
  "decoding_vae",
  "color_stabilize",
  "seam_check",
  "upscale",
  "complete",
  "failed",
  "cancelled",
  "interrupted_on_restart",
]);

/** The job's stage in the page's words ("window_2_of_4" is window 2 of 4), with its step count when known. */
export function stageText(job: Pick<RenderJobRecord, "stage" | "step" | "totalSteps">, t: Translate): string {
  const raw = job.stage ?? "";
  const windowed = /^window_(\d+)_of_(\d+)$/.exec(raw);
  const stage = windowed
    ? t("history.stage.window", { current: windowed[1], total: windowed[2] })
    : KNOWN_STAGES.has(raw)
      ? t(`history.stage.${raw}`)
      : raw.replaceAll("_", " ").toUpperCase();
  return job.step && job.totalSteps ? `${stage} ${job.step}/${job.totalSteps}` : stage;
}

export const percentText = (p: number) => `${(Number.isFinite(p) ? p : 0).toFixed(0)}%`;
export const barWidth = (p: number) => Math.min(100, Math.max(0, Number.isFinite(p) ? p : 0));

export type LogTone = "warn" | "primary" | "accent" | "secondary";

export function logLineTone(line: string): LogTone {
  if (/\b(error|warn|warning|failed|oom)\b/i.test(line)) return "warn";
  if (line.includes("window_step") || /\bstep[ =]\d+\/\d+/i.test(line)) return "primary";
  if (line.startsWith("$ pellum ")) return "accent";
  return "secondary";
}

const QUALITY_CHIP: Record<string, string> = { full_quality: "history.chip.full", draft: "history.chip.draft" };
const AUDIO_CHIP: Record<string, string> = {
  generate: "history.chip.audioAuto",
  forced: "history.chip.audioGuide",
  none: "history.chip.audioMute",
};

/** The kind label of a studio card's first line: the mode's name. */
export function kindLabel(job: RenderJobRecord): string {
  if (job.mode === "h3_image") return isIdeogramRecord(job) ? "Ideogram 4.6" : "MiniMax-H3";
  return job.mode === "fl2va" ? "FL2VA" : "Ref2VA";
}

/** The kind label of an avatar card: a first-frame clip or a reference clip. */
export const avatarKindLabel = (job: RenderJobRecord) => (job.mode === "fl2va" ? "I2V" : "Ref2V");

export type IdeogramChipKey = "ideogram.chipCreate" | "ideogram.chipCombine" | "ideogram.chipEdit" | "ideogram.chipEditKeep";

export function ideogramChipKey(job: RenderJobRecord): IdeogramChipKey {
  const refs = Array.isArray(job.refs) ? job.refs.length : 0;
  if (refs === 0) return "ideogram.chipCreate";
  if (refs >= 2) return "ideogram.chipCombine";
  return job.snapback === false ? "ideogram.chipEdit" : "ideogram.chipEditKeep";
}

/** The quality chip: Full and Draft by their steps, anything else Turbo. */
export const qualityChipText = (quality: unknown, t: Translate) => t(QUALITY_CHIP[String(quality)] ?? "history.chip.turbo");
const qualityChip = ({ qualityPreset: q }: RenderJobRecord, t: Translate) => (typeof q === "string" && q ? [qualityChipText(q, t)] : []);
/** The seed chip, when the job has a seed of its own. */
export const seedChip = (job: RenderJobRecord, t: Translate) =>
  typeof job.seed === "number" && job.seed !== -1 ? [t("history.chip.seed", { count: job.seed })] : [];

/** The chips of a studio card. */
export function studioChips(job: RenderJobRecord, t: Translate): string[] {
  const chips = [`${job.width}×${job.height}`];
  if (job.mode !== "h3_image") chips.push(`${job.durationSecs}s`);
  if (isIdeogramRecord(job)) chips.push(t(ideogramChipKey(job)));
  chips.push(...qualityChip(job, t));
  const audio = job.audioMode;
  if (typeof audio === "string" && audio) chips.push(AUDIO_CHIP[audio] ? t(AUDIO_CHIP[audio]) : audio);
  chips.push(...seedChip(job, t));
  if (Array.isArray(job.loras) && job.loras.length > 0) chips.push(t("history.chip.loras", { count: job.loras.length }));
  return chips;
}

/** An avatar card shows only the size, the seconds, the quality and the seed. */
export const avatarChips = (job: RenderJobRecord, t: Translate): string[] => [
  `${job.width}×${job.height}`,
  `${job.durationSecs}s`,
  ...qualityChip(job, t),
  ...seedChip(job, t),
];

/** A job's creation time in the page language's one date and time format. */
export const createdText = (createdAt: string, lang: string) => dateTimeText(new Date(createdAt), lang);

const VIDEO_OUTPUT = /\.(mp4|mov|mkv|webm)$/i;
export const isVideoPath = (path: string | null | undefined) => !!path && VIDEO_OUTPUT.test(path);

/** The before/after pair of an upscale job for the compare viewer. */
export function upscaleCompareTarget(job: RenderJobRecord): CompareTarget {
  return {
    before: job.upscaleSourcePath!,
    after: job.outputPath!,
    isVideo: isVideoPath(job.outputPath),
    width: job.width,
    height: job.height,
  };
}

/** RGBA pixels of a preview frame, or null when it carries too few bytes for its size. */
export function previewPixels(frame: PreviewFrame): Uint8ClampedArray<ArrayBuffer> | null {
  const { width, height } = frame;
  if (!(width > 0 && height > 0)) return null;
  let bytes: string;
  try {
    bytes = atob(frame.rgbBase64);
  } catch {
    return null;
  }
  const count = width * height;
  if (bytes.length < count * 3) return null;
  const out = new Uint8ClampedArray(new ArrayBuffer(count * 4));
  for (let i = 0, o = 0, s = 0; i < count; i++, o += 4, s += 3) {
    out[o] = bytes.charCodeAt(s);
    out[o + 1] = bytes.charCodeAt(s + 1);
    out[o + 2] = bytes.charCodeAt(s + 2);
    out[o + 3] = 255;
  }
  return out;
}

/** A frame is shown softened when its longer side is under 200 px. */
export const isSmallFrame = (frame: PreviewFrame) => Math.max(frame.width, frame.height) < 200;
