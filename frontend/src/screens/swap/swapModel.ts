// The character swap screen's rules that need no React: the form and its
// prompt rules, clip lengths, the pre-blur cache key, the render and copilot
// requests, Reuse, and what a history card shows of a swap job.
import { isVideoPath, qualityChipText, seedChip, type Translate } from "../../components/history/historyModel";
import type { EnhancePromptRequest, RenderJobRecord, SubmitRenderInput } from "../../lib/types";
import {
  DRAFT_MODEL_FILES,
  guessAspectAndTier,
  preUpscaleSize,
  RESOLUTION_TIERS,
  type Aspect,
  type AudioMode,
  type Quality,
  type Size,
  type Tier,
} from "../studio/studioModel";
import { buildSwapPrompt, type SwapMode } from "./swapPrompts";

export const MAX_CLIP_SECONDS = 15;
export const MIN_CLIP_SECONDS = 3;
export const START_CLIP_SECONDS = 5;
export const SWAP_LORA_FILE = "h3_character_swap_v1.5.safetensors";
export const SWAP_LORA_REQUEST = `${SWAP_LORA_FILE}:1.0:branch`;
export const DRAFT_MODEL_FILE = DRAFT_MODEL_FILES.ref2va!;
export const SWAP_FEATURE = "ref2va";
export const SWAP_ASPECTS: readonly Aspect[] = ["9:16", "16:9", "1:1"];
export const PREBLUR_START = { stage: "loading_segmenter", pct: 5 };

export type PreblurChoice = "off" | "face" | "person";
export const PREBLUR_CHOICES: readonly { id: PreblurChoice; label: string }[] = [
  { id: "off", label: "swap.preblurOff" },
  { id: "face", label: "swap.preblurFace" },
  { id: "person", label: "swap.preblurPerson" },
];

export const SWAP_MODES: readonly { id: SwapMode; label: string }[] = [
  { id: "full", label: "swap.presetFull" },
  { id: "face", label: "swap.presetFace" },
  { id: "costume", label: "swap.presetCostume" },
];

export interface SwapForm {
  video: string | null;
  videoLength: number | null;
  character: string | null;
  extras: string[];
  swapMode: SwapMode;
  prompt: string;
  promptEdited: boolean;
  aspect: Aspect;
  tier: Tier;
  seconds: number;
  audioMode: AudioMode;
  quality: Quality;
  upscaleFactor: number;
  loraOn: boolean;
  proOpen: boolean;
  seed: string;
  negPrompt: string;
  preblur: PreblurChoice;
}

export function initialSwapForm(): SwapForm {
  return {
    video: null,
    videoLength: null,
    character: null,
    extras: [],
    swapMode: "full",
    prompt: buildSwapPrompt("full", false),
    promptEdited: false,
    aspect: "9:16",
    tier: "sd",
    seconds: START_CLIP_SECONDS,
    audioMode: "forced",
    quality: "turbo",
    upscaleFactor: 0,
    loraOn: true,
    proOpen: false,
    seed: "-1",
    negPrompt: "",
    preblur: "off",
  };
}

export const isPreblurOn = (choice: PreblurChoice) => choice !== "off";

export const clampClipSeconds = (seconds: number) =>
  Math.min(MAX_CLIP_SECONDS, Math.max(MIN_CLIP_SECONDS, Math.round(Number.isFinite(seconds) ? seconds : START_CLIP_SECONDS)));

const usableLength = (length: unknown): length is number => typeof length === "number" && Number.isFinite(length) && length > 0;

/** The clip a newly chosen video starts with: never longer than the default, or null for an unusable probe. */
export function clipForNewVideo(length: unknown): number | null {
  return usableLength(length) ? Math.min(START_CLIP_SECONDS, Math.max(MIN_CLIP_SECONDS, Math.ceil(length))) : null;
}

/** "Match Video": the whole video up to the longest clip. */
export function clipMatchingVideo(length: unknown): number | null {
  return usableLength(length) ? Math.min(MAX_CLIP_SECONDS, Math.max(MIN_CLIP_SECONDS, Math.ceil(length))) : null;
}

/** The aspect a picture or video of this size asks for. */
export const aspectForSize = (width: number, height: number): Aspect => guessAspectAndTier([width, height]).aspect;

/** A new source video: its length is unknown until probed. */
export const withVideo = (form: SwapForm, video: string | null): SwapForm => ({ ...form, video, videoLength: null });

/** Dropped or picked character pictures: the first fills an empty character, the rest are extras. */
export function addCharacters(form: SwapForm, pictures: string[]): SwapForm {
  if (pictures.length === 0) return form;
  if (form.character) return { ...form, extras: [...form.extras, ...pictures] };
  const [character, ...rest] = pictures;
  return { ...form, character, extras: [...form.extras, ...rest] };
}

/** Choosing a mode (or Reset) puts back that mode's template. */
export const withSwapMode = (form: SwapForm, swapMode: SwapMode): SwapForm => ({
  ...form,
  swapMode,
  prompt: buildSwapPrompt(swapMode, isPreblurOn(form.preblur)),
  promptEdited: false,
});

/** A new pre-blur choice changes the template too, but never a prompt the user has edited. */
export function withPreblurChoice(form: SwapForm, preblur: PreblurChoice): SwapForm {
  const next = { ...form, preblur };
  return form.promptEdited ? next : { ...next, prompt: buildSwapPrompt(form.swapMode, isPreblurOn(preblur)) };
}

export const isModeSelected = (form: SwapForm, mode: SwapMode) => !form.promptEdited && form.swapMode === mode;

/** The key a finished guide video is cached under, or null when there is nothing to pre-blur. */
export function preblurCacheKey(video: string | null, choice: PreblurChoice, seconds: number): string | null {
  if (!video || !isPreblurOn(choice)) return null;
  return `v5_blur_mouth|${video}|${choice}|${clampClipSeconds(seconds)}`;
}

export const swapSize = (form: SwapForm): Size => RESOLUTION_TIERS[form.tier][form.aspect];

export const hasInputs = (form: SwapForm) => !!form.video && !!form.character;

/** The copilot needs something to look at: the video or the character. */
export const hasInputsForCopilot = (form: SwapForm) => !!form.video || !!form.character;

export const canGenerate = (form: SwapForm, preblurRunning: boolean) => hasInputs(form) && form.prompt.trim() !== "" && !preblurRunning;

function seedNumber(text: string): number {
  const n = Number(text);
  return Number.isInteger(n) ? n : -1;
}

/**
 * The render request. `guide` is the last reference: the pre-blurred video
 * when pre-blur is on, else the source video itself.
 */
export function buildSwapInput(form: SwapForm, guide: string, loraInstalled: boolean): SubmitRenderInput {
  const [width, height] = swapSize(form);
  const preblur = isPreblurOn(form.preblur);
  return {
    mode: "ref2va",
    prompt: form.prompt.trim(),
    promptNeg: form.proOpen && form.negPrompt.trim() !== "" ? form.negPrompt : null,
    width,
    height,
    durationSecs: clampClipSeconds(form.seconds),
    seed: form.proOpen ? seedNumber(form.seed) : -1,
    sampler: null,
    steps: null,
    cfg: null,
    refs: [...(form.character ? [form.character] : []), ...form.extras, guide],
    firstFrame: null,
    lastFrame: null,
    loras: form.loraOn && loraInstalled ? [SWAP_LORA_REQUEST] : [],
    audioMode: form.audioMode,
    audioFile: null,
    quantOverride: null,
    qualityPreset: form.quality,
    proModeOverride: false,
    source: "swap",
    upscaleScale: form.upscaleFactor === 0 ? null : form.upscaleFactor,
    originalVideoPath: preblur ? form.video : null,
  };
}

export function buildSwapCopilotRequest(form: SwapForm): EnhancePromptRequest {
  const pictures = form.character ? [form.character, ...form.extras] : [];
  return {
    taskKind: "swap",
    userPrompt: form.promptEdited ? form.prompt : "",
    imagePaths: pictures,
    imageLabels: pictures.map((_, i) => `<Picture ${i + 1}>`),
    videoPath: form.video,
    durationSecs: clampClipSeconds(form.seconds),
    audioMode: form.audioMode,
    swapPreset: form.swapMode,
    useBlurredGuide: isPreblurOn(form.preblur),
  };
}

const refsOf = (job: RenderJobRecord): string[] =>
  Array.isArray(job.refs) ? job.refs.filter((r): r is string => typeof r === "string") : [];

/** The video a swap job was made from: its recorded original, else its first video reference. */
export function jobOriginalVideo(job: RenderJobRecord): string | null {
  if (typeof job.originalVideoPath === "string" && job.originalVideoPath) return job.originalVideoPath;
  return refsOf(job).find(isVideoPath) ?? null;
}

const QUALITIES = new Set(["draft", "turbo", "full_quality"]);
const AUDIO_MODES = new Set(["forced", "generate", "none"]);

/**
 * The form after Reuse of a swap job. The swap mode, the pre-blur choice and
 * the Pro section stay as they are; the caller probes the new video's length.
 */
export function reuseSwapJob(form: SwapForm, job: RenderJobRecord): SwapForm {
  const video = jobOriginalVideo(job);
  const pictures = refsOf(job).filter((r) => !isVideoPath(r));
  const { aspect, tier } = guessAspectAndTier(preUpscaleSize(job));
  const loras = Array.isArray(job.loras) ? job.loras : [];
  let next: SwapForm = video ? withVideo(form, video) : form;
  if (pictures.length > 0) next = { ...next, character: pictures[0], extras: pictures.slice(1) };
  return {
    ...next,
    prompt: typeof job.prompt === "string" ? job.prompt : form.prompt,
    promptEdited: true,
    seconds: clampClipSeconds(Number(job.durationSecs)),
    aspect,
    tier,
    audioMode: typeof job.audioMode === "string" && AUDIO_MODES.has(job.audioMode) ? (job.audioMode as AudioMode) : form.audioMode,
    quality: typeof job.qualityPreset === "string" && QUALITIES.has(job.qualityPreset) ? (job.qualityPreset as Quality) : form.quality,
    seed: typeof job.seed === "number" ? String(job.seed) : form.seed,
    negPrompt: typeof job.promptNeg === "string" && job.promptNeg !== "" ? job.promptNeg : form.negPrompt,
    loraOn: loras.some((l) => typeof l === "string" && l.includes(SWAP_LORA_FILE)),
  };
}

/** Size, length, quality and seed of a swap card. */
export function swapChips(job: RenderJobRecord, t: Translate): string[] {
  return [`${job.width}×${job.height}`, `${job.durationSecs}s`, qualityChipText(job.qualityPreset, t), ...seedChip(job, t)];
}

/** The file the side-by-side export suggests: beside the result, named after it. */
export function sideBySidePath(outputPath: string): string {
  const slash = Math.max(outputPath.lastIndexOf("/"), outputPath.lastIndexOf("\\"));
  const dot = outputPath.lastIndexOf(".");
  const stem = dot > slash + 1 ? outputPath.slice(0, dot) : outputPath;
  return `${stem}_side_by_side.mp4`;
}

const PREBLUR_STAGES = new Set(["loading_segmenter", "loading_ai_models", "extracting_frames", "encoding_guide", "done"]);

/** The pre-blur stage in the page's words ("blurring_9_120" is frame 9 of 120); an unknown one as its own words. */
export function preblurStageText(stage: string, t: Translate): string {
  const frame = /^blurring_(\d+)_(\d+)$/.exec(stage);
  if (frame) return t("swap.preblurStage.blurring", { current: frame[1], total: frame[2] });
  return PREBLUR_STAGES.has(stage) ? t(`swap.preblurStage.${stage}`) : stage.replaceAll("_", " ");
}
