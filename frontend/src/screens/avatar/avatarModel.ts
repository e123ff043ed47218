// The avatar screen's rules that need no React: the speaking-style prompts,
// clip lengths and windows, the render request and Reuse.
import type { RenderJobRecord, SubmitRenderInput } from "../../lib/types";
import {
  DRAFT_MODEL_FILES,
  guessAspectAndTier,
  preUpscaleSize,
  RESOLUTION_TIERS,
  type Aspect,
  type Quality,
  type Size,
  type Tier,
} from "../studio/studioModel";

export const MAX_CLIP_SECONDS = 60;
export const MIN_CLIP_SECONDS = 3;
export const START_CLIP_SECONDS = 10;
export const LONG_CLIP_SECONDS = 15;
export const RECORDING_LIMIT_SECONDS = 60;
export const RECORDING_TICK_MS = 250;
export const DRAFT_MODEL_FILE = DRAFT_MODEL_FILES.ref2va!;
export const AVATAR_FEATURE = "ref2va";
export const AVATAR_ASPECTS: readonly Aspect[] = ["9:16", "16:9", "1:1"];

export type AvatarPreset = "natural" | "vlog" | "studio";
export const PRESETS: readonly { id: AvatarPreset; label: string }[] = [
  { id: "natural", label: "avatar.presetNatural" },
  { id: "vlog", label: "avatar.presetVlog" },
  { id: "studio", label: "avatar.presetStudio" },
];

const SUBJECT = "the person from <Picture 1>";
const IDENTITY = "Preserve the exact facial identity, hair, clothing, and visual style of <Picture 1>";

export function avatarPromptForPreset(preset: string): string {
  switch (preset) {
    case "vlog":
      return (
        `A realistic, lively video of ${SUBJECT} speaking enthusiastically toward the camera in exact synchronization with the provided audio track. ` +
        "Natural, accurate lip-sync matching every spoken word and inflection, warm expressive facial reactions, natural eye contact and blinking, " +
        `authentic head nods, subtle hand gestures, and relaxed breathing. ${IDENTITY} throughout the entire shot, with steady natural lighting and crisp cinematic detail.`
      );
    case "studio":
      return (
        `A clean, professional studio video of ${SUBJECT} speaking calmly and clearly toward the camera in exact synchronization with the provided audio track. ` +
        "Precise, natural lip-sync matching every word and pause, composed posture, subtle micro-expressions, steady eye contact with natural blinking, " +
        `and gentle breathing. ${IDENTITY} with locked tripod framing, soft studio lighting, and sharp broadcast quality.`
      );
    default:
      return (
        `A realistic, natural video of ${SUBJECT} speaking directly toward the camera in exact synchronization with the provided audio track. ` +
        "Natural, accurate lip-sync matching every spoken word and pause, subtle genuine facial expressions, natural eye contact and blinking, " +
        `gentle head and shoulder movement, and relaxed breathing. ${IDENTITY} throughout the entire shot, with steady camera framing and crisp cinematic detail.`
      );
  }
}

export const clampClipSeconds = (seconds: number) =>
  Math.min(MAX_CLIP_SECONDS, Math.max(MIN_CLIP_SECONDS, Math.round(Number.isFinite(seconds) ? seconds : START_CLIP_SECONDS)));

/** The clip length a probed audio length asks for, or null when the probe gave nothing usable. */
export function clipForAudio(length: unknown): number | null {
  if (typeof length !== "number" || !Number.isFinite(length) || length <= 0) return null;
  return Math.min(MAX_CLIP_SECONDS, Math.max(MIN_CLIP_SECONDS, Math.ceil(length)));
}

/** How many overlapping engine windows render a clip (shown only as a hint). */
export function avatarWindowCount(seconds: number): number {
  const frames = seconds * 24 + 1;
  if (frames <= 361) return 1;
  return Math.max(2, Math.ceil((frames - 24) / 97));
}

/** 12.0s under a minute, 1m 0.0s from one minute on. */
export function secondsText(seconds: number): string {
  if (seconds < 60) return `${seconds.toFixed(1)}s`;
  const minutes = Math.floor(seconds / 60);
  return `${minutes}m ${(seconds - minutes * 60).toFixed(1)}s`;
}

export interface AvatarForm {
  portrait: string | null;
  extraRefs: string[];
  audio: string | null;
  audioLength: number | null;
  preset: AvatarPreset;
  prompt: string;
  promptEdited: boolean;
  aspect: Aspect;
  tier: Tier;
  tierTouched: boolean;
  seconds: number;
  colorStabilize: boolean;
  quality: Quality;
  upscaleFactor: number;
  proOpen: boolean;
  seed: string;
  negPrompt: string;
}

export function initialAvatarForm(): AvatarForm {
  return {
    portrait: null,
    extraRefs: [],
    audio: null,
    audioLength: null,
    preset: "natural",
    prompt: avatarPromptForPreset("natural"),
    promptEdited: false,
    aspect: "9:16",
    tier: "hd",
    tierTouched: false,
    seconds: START_CLIP_SECONDS,
    colorStabilize: true,
    quality: "turbo",
    upscaleFactor: 0,
    proOpen: false,
    seed: "-1",
    negPrompt: "",
  };
}

/** Dropped or picked pictures: the first fills an empty portrait, the rest are extra references. */
export function addPictures(form: AvatarForm, pictures: string[]): AvatarForm {
  if (pictures.length === 0) return form;
  if (form.portrait) return { ...form, extraRefs: [...form.extraRefs, ...pictures] };
  const [portrait, ...rest] = pictures;
  return { ...form, portrait, extraRefs: [...form.extraRefs, ...rest] };
}

export const avatarRefs = (form: AvatarForm) => (form.portrait ? [form.portrait, ...form.extraRefs] : [...form.extraRefs]);

export const avatarSize = (form: AvatarForm): Size => RESOLUTION_TIERS[form.tier][form.aspect];

export const canGenerate = (form: AvatarForm) => !!form.portrait && !!form.audio && form.prompt.trim() !== "";

function seedNumber(text: string): number {
  const n = Number(text);
  return Number.isInteger(n) ? n : -1;
}

export function buildAvatarInput(form: AvatarForm): SubmitRenderInput {
  const [width, height] = avatarSize(form);
  const seconds = clampClipSeconds(form.seconds);
  return {
    mode: "ref2va",
    prompt: form.prompt.trim(),
    promptNeg: form.proOpen && form.negPrompt.trim() !== "" ? form.negPrompt : null,
    width,
    height,
    durationSecs: seconds,
    seed: form.proOpen ? seedNumber(form.seed) : -1,
    sampler: null,
    steps: null,
    cfg: null,
    firstFrame: null,
    lastFrame: null,
    quantOverride: null,
    refs: avatarRefs(form),
    loras: [],
    audioMode: "forced",
    audioFile: form.audio,
    qualityPreset: form.quality,
    proModeOverride: false,
    source: "avatar",
    upscaleScale: form.upscaleFactor === 0 ? null : form.upscaleFactor,
    colorStabilize: form.colorStabilize && seconds > LONG_CLIP_SECONDS,
  };
}

const QUALITIES = new Set(["draft", "turbo", "full_quality"]);

/** The form after Reuse of an avatar job; colour stabilising, upscale and Pro stay as they are. */
export function reuseAvatarJob(form: AvatarForm, record: RenderJobRecord): AvatarForm {
  const job = record as RenderJobRecord & Record<string, unknown>;
  const refs = Array.isArray(job.refs) ? (job.refs as string[]) : [];
  let { portrait, extraRefs } = form;
  if (job.mode !== "ref2va" && typeof job.firstFrame === "string" && job.firstFrame) {
    portrait = job.firstFrame;
    extraRefs = [];
  } else if (refs.length > 0) {
    [portrait, ...extraRefs] = refs;
  }
  const { aspect, tier } = guessAspectAndTier(preUpscaleSize(record));
  const audio = typeof job.audioFile === "string" && job.audioFile ? job.audioFile : form.audio;
  return {
    ...form,
    portrait,
    extraRefs,
    audio,
    // A length probed for another file would offer Match Audio and the clipped note for the wrong one.
    audioLength: audio === form.audio ? form.audioLength : null,
    prompt: typeof job.prompt === "string" ? job.prompt : form.prompt,
    promptEdited: true,
    seconds: clampClipSeconds(Number(job.durationSecs)),
    quality: typeof job.qualityPreset === "string" && QUALITIES.has(job.qualityPreset) ? (job.qualityPreset as Quality) : form.quality,
    aspect,
    tier,
    tierTouched: true,
    seed: typeof job.seed === "number" ? String(job.seed) : form.seed,
    negPrompt: typeof job.promptNeg === "string" && job.promptNeg !== "" ? job.promptNeg : form.negPrompt,
  };
}
