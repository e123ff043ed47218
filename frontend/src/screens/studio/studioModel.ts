// The Studio form's rules: resolution tiers and sizes, seconds, the CFG block,
// reference tags, LoRA strings, the render and enhance requests, and Reuse.
// Pure functions over one form record so the screen stays a thin view.
import type { EnhancePromptRequest, RenderJobRecord, StudioMode, SubmitRenderInput } from "../../lib/types";

export type Aspect = "16:9" | "9:16" | "1:1";
export type Tier = "sd" | "hd" | "fullhd";
export type Quality = "draft" | "turbo" | "full_quality";
export type AudioMode = "generate" | "forced" | "none";
export type Sampler = "" | "euler" | "lcm" | "piflow";
export type ImageModel = "h3" | "ideogram46";
export type IdeogramAspect = "1:1" | "4:5" | "3:4" | "9:16" | "16:9";
export type IdeogramDetail = "1k" | "2k";
export type Size = [number, number];

export const ASPECTS: readonly Aspect[] = ["16:9", "9:16", "1:1"];
export const ASPECT_RATIO: Record<Aspect, number> = { "16:9": 16 / 9, "9:16": 9 / 16, "1:1": 1 };

export const TIERS: readonly Tier[] = ["sd", "hd", "fullhd"];
export const TIER_LABEL: Record<Tier, string> = { sd: "SD", hd: "HD", fullhd: "Full HD" };
export const RESOLUTION_TIERS: Record<Tier, Record<Aspect, Size>> = {
  sd: { "16:9": [832, 480], "9:16": [480, 832], "1:1": [640, 640] },
  hd: { "16:9": [1280, 736], "9:16": [736, 1280], "1:1": [960, 960] },
  fullhd: { "16:9": [1920, 1088], "9:16": [1088, 1920], "1:1": [1440, 1440] },
};

// prettier-ignore
export const PRO_SIZE_PRESETS: Record<Aspect, Size[]> = {
  "16:9": [[832, 480], [960, 544], [1024, 576], [1280, 736]],
  "9:16": [[480, 832], [544, 960], [576, 1024], [736, 1280]],
  "1:1": [[512, 512], [640, 640], [768, 768], [1024, 1024]],
};

export const IDEOGRAM_ASPECTS: readonly IdeogramAspect[] = ["1:1", "4:5", "3:4", "9:16", "16:9"];
export const IDEOGRAM_DETAILS: readonly IdeogramDetail[] = ["1k", "2k"];
const IDEOGRAM_1K: Record<IdeogramAspect, Size> = {
  "1:1": [1024, 1024],
  "4:5": [896, 1120],
  "3:4": [896, 1184],
  "9:16": [768, 1344],
  "16:9": [1344, 768],
};

export const DURATIONS: readonly number[] = [3, 4, 5, 6, 8, 10, 12, 15];
export const MAX_PRO_SECONDS = 15;
export const MIN_SIDE = 256;
export const MAX_MEGAPIXELS = 16;
export const WINDOW_FRAME_LIMIT = 361;
export const IDEOGRAM_MAX_REFS = 3;
export const IDEOGRAM_LARGE_EDIT_MP = 4.2;
export const IDEOGRAM_MODEL = "ideogram46";
export const IDEOGRAM_FEATURE = "ideogram_image";
export const IDEOGRAM_LICENSE_KEY = "ideogram46";
export const IMAGE_MODEL_STORAGE_KEY = "zorvane.imageModel";
export const DRAFT_MODEL_FILES: Partial<Record<StudioMode, string>> = {
  fl2va: "anyflow2_h3_t2va_33b_4step_bf16.safetensors",
  ref2va: "anyflow2_h3_ref2va_33b_4step_bf16.safetensors",
};
export const IDEOGRAM_ORDINALS = ["first image", "second image", "third image"];

export const framesFor = (seconds: number) => seconds * 24 + 1;

export interface ChosenLora {
  path: string;
  name: string;
  strength: number;
  attach: "branch";
}

export interface StudioForm {
  prompt: string;
  negPrompt: string;
  refs: string[];
  firstFrame: string | null;
  lastFrame: string | null;
  aspect: Aspect;
  tier: Tier;
  tierTouched: boolean;
  megapixels: number;
  customW: number;
  customH: number;
  aspectLock: boolean;
  seconds: number;
  audioMode: AudioMode;
  quality: Quality;
  upscaleFactor: number;
  seed: string;
  sampler: Sampler;
  steps: string;
  cfg: string;
  loras: ChosenLora[];
  override: boolean;
  proOpen: boolean;
  imageModel: ImageModel;
  keepBackground: boolean;
  ideoAspect: IdeogramAspect;
  ideoDetail: IdeogramDetail;
}

export function initialForm(imageModel: ImageModel = "h3"): StudioForm {
  return {
    prompt: "",
    negPrompt: "",
    refs: [],
    firstFrame: null,
    lastFrame: null,
    aspect: "16:9",
    tier: "hd",
    tierTouched: false,
    megapixels: 2,
    customW: 1280,
    customH: 736,
    aspectLock: true,
    seconds: 5,
    audioMode: "generate",
    quality: "turbo",
    upscaleFactor: 0,
    seed: "-1",
    sampler: "",
    steps: "",
    cfg: "",
    loras: [],
    override: false,
    proOpen: false,
    imageModel,
    keepBackground: true,
    ideoAspect: "1:1",
    ideoDetail: "1k",
  };
}

export const isImageMode = (mode: StudioMode) => mode === "h3_image";
export const isIdeogram = (mode: StudioMode, form: Pick<StudioForm, "imageModel">) =>
  mode === "h3_image" && form.imageModel === "ideogram46";

// ---- sizes ----

/** The nearest multiple of 32, at least 256; anything not finite or below 256 is 256. */
export function snap32(value: number): number {
  if (!Number.isFinite(value) || value < MIN_SIDE) return MIN_SIDE;
  return Math.max(MIN_SIDE, Math.round(value / 32) * 32);
}

/** The nearest half megapixel (halves up), 0.5..16; not a number gives 1. */
export function snapMegapixels(value: number): number {
  if (!Number.isFinite(value)) return 1;
  return Math.min(MAX_MEGAPIXELS, Math.max(0.5, Math.round(value * 2) / 2));
}

export function sizeForMegapixels(megapixels: number, aspect: Aspect): Size {
  const area = snapMegapixels(megapixels) * 1_000_000;
  const r = ASPECT_RATIO[aspect];
  const snap = (p: number) => Math.max(MIN_SIDE, Math.round(p / 32) * 32);
  let h = snap(Math.sqrt(area / r));
  let w = snap(h * r);
  while (w * h > area && h > MIN_SIDE) {
    h -= 32;
    w = snap(h * r);
  }
  return [w, h];
}

export function defaultTierForGpu(vramMb: number, image: boolean): Tier {
  if (image) return vramMb >= 11000 ? "fullhd" : "hd";
  if (vramMb >= 22000) return "fullhd";
  return vramMb >= 11000 ? "hd" : "sd";
}

/** The size the form offers without Pro mode: megapixels for images, the tier for videos. */
export function presetSize(mode: StudioMode, form: StudioForm): Size {
  return isImageMode(mode) ? sizeForMegapixels(form.megapixels, form.aspect) : RESOLUTION_TIERS[form.tier][form.aspect];
}

/** The size of a MiniMax-H3 request. */
export function effectiveSize(mode: StudioMode, form: StudioForm): Size {
  const [w, h] = form.proOpen ? [form.customW, form.customH] : presetSize(mode, form);
  return [snap32(w), snap32(h)];
}

export function exceedsTier(size: Size, recommended: Tier, aspect: Aspect): boolean {
  const [tw, th] = RESOLUTION_TIERS[recommended][aspect];
  return size[0] * size[1] > tw * th;
}

/** Re-applies the recommended tier while the user has not chosen one. */
export function applyDefaultTier(mode: StudioMode, form: StudioForm, vramMb: number): StudioForm {
  if (form.tierTouched) return form;
  const tier = defaultTierForGpu(vramMb, isImageMode(mode));
  const [w, h] = RESOLUTION_TIERS[tier][form.aspect];
  const megapixels = snapMegapixels((w * h) / 1_000_000);
  if (form.tier === tier && form.megapixels === megapixels && form.customW === w && form.customH === h) return form;
  return { ...form, tier, megapixels, customW: w, customH: h };
}

export function withAspect(mode: StudioMode, form: StudioForm, aspect: Aspect): StudioForm {
  const next = { ...form, aspect };
  const [w, h] = presetSize(mode, next);
  return { ...next, customW: w, customH: h };
}

export function withTier(form: StudioForm, tier: Tier): StudioForm {
  const [w, h] = RESOLUTION_TIERS[tier][form.aspect];
  return { ...form, tier, tierTouched: true, customW: w, customH: h };
}

export function withMegapixels(form: StudioForm, value: number): StudioForm {
  const megapixels = snapMegapixels(value);
  const [w, h] = sizeForMegapixels(megapixels, form.aspect);
  return { ...form, megapixels, tierTouched: true, customW: w, customH: h };
}

export function withProToggled(mode: StudioMode, form: StudioForm): StudioForm {
  const [w, h] = presetSize(mode, form);
  return { ...form, proOpen: !form.proOpen, customW: w, customH: h };
}

export function withLockToggled(form: StudioForm): StudioForm {
  if (form.aspectLock) return { ...form, aspectLock: false };
  const w = snap32(form.customW);
  return { ...form, aspectLock: true, customW: w, customH: snap32(w / ASPECT_RATIO[form.aspect]) };
}

/** A width typed into the Pro box; with the lock on, one of at least 256 pulls the height along. */
export function withTypedWidth(form: StudioForm, width: number): StudioForm {
  const next = { ...form, customW: width };
  if (form.aspectLock && width >= MIN_SIDE) next.customH = snap32(width / ASPECT_RATIO[form.aspect]);
  return next;
}

export function withTypedHeight(form: StudioForm, height: number): StudioForm {
  const next = { ...form, customH: height };
  if (form.aspectLock && height >= MIN_SIDE) next.customW = snap32(height * ASPECT_RATIO[form.aspect]);
  return next;
}

/** Leaving either Pro size box. */
export function withSizeSnapped(form: StudioForm): StudioForm {
  const w = snap32(form.customW);
  if (form.aspectLock) return { ...form, customW: w, customH: snap32(w / ASPECT_RATIO[form.aspect]) };
  return { ...form, customW: w, customH: snap32(form.customH) };
}

// ---- seconds and CFG ----

export function safeSecondsLimit(maxSafeSeconds: number | null | undefined): number {
  return typeof maxSafeSeconds === "number" && Number.isFinite(maxSafeSeconds) && maxSafeSeconds > 0 ? maxSafeSeconds : MAX_PRO_SECONDS;
}

export function durationChoices(proOpen: boolean, safeLimit: number): number[] {
  return DURATIONS.filter((s) => proOpen || s <= safeLimit);
}

export function effectiveSeconds(mode: StudioMode, form: StudioForm, safeLimit: number): number {
  if (isImageMode(mode)) return 1;
  return Math.min(form.seconds, form.proOpen ? MAX_PRO_SECONDS : safeLimit);
}

export function cfgBlocked(mode: StudioMode, form: StudioForm, safeLimit: number): boolean {
  if (isImageMode(mode) || !form.proOpen || form.cfg.trim() === "") return false;
  const cfg = Number(form.cfg);
  if (!Number.isFinite(cfg)) return false;
  const frames = framesFor(Math.max(1, Math.trunc(effectiveSeconds(mode, form, safeLimit))));
  return frames > WINDOW_FRAME_LIMIT && Math.round(cfg * 100) / 100 > 1;
}

// ---- references and tags ----

const TAG_VIDEO = /\.(mp4|mov|mkv|webm|avi)$/i;
const TILE_VIDEO = /\.(mp4|mov|mkv|webm)$/i;

/** A reference counts as a video for tags and copilot requests. */
export const isVideoRef = (path: string) => TAG_VIDEO.test(path);
/** A reference tile shows a film icon. */
export const isVideoTile = (path: string) => TILE_VIDEO.test(path);
export const fileName = (path: string) => path.split(/[\\/]/).pop() ?? path;

export function refPromptTags(mode: StudioMode, form: StudioForm): string[] {
  if (isIdeogram(mode, form)) return IDEOGRAM_ORDINALS.slice(0, Math.min(form.refs.length, IDEOGRAM_MAX_REFS));
  if (mode === "fl2va") return [];
  if (form.refs.length === 0) return mode === "ref2va" ? ["<Picture 1>", "<Video 1>"] : ["<Picture 1>"];
  const pictures = form.refs.filter((r) => !isVideoRef(r)).map((_, i) => `<Picture ${i + 1}>`);
  const videos = form.refs.filter(isVideoRef).map((_, i) => `<Video ${i + 1}>`);
  return [...pictures, ...videos];
}

/** Badge of each reference tile: an ordinal in Ideogram mode, else V/P and the position. */
export function refBadge(ideogram: boolean, path: string, index: number): string {
  if (ideogram) return IDEOGRAM_ORDINALS[index] ?? `${index + 1}`;
  return `${isVideoTile(path) ? "V" : "P"}${index + 1}`;
}

export function showRefTagHint(mode: StudioMode, form: StudioForm): boolean {
  return (
    form.refs.length > 0 &&
    mode !== "fl2va" &&
    !isIdeogram(mode, form) &&
    form.prompt.trim() !== "" &&
    !/<(Picture|Video) \d+>/.test(form.prompt)
  );
}

const NO_BLANK_AFTER = /^[\s,.;:!?)]/;

/** Puts a tag into the text at the remembered selection (the end when none). */
export function insertTagAtCaret(
  text: string,
  selection: { start: number; end: number } | null,
  tag: string,
): { text: string; caret: number } {
  const clamp = (n: number) => Math.min(text.length, Math.max(0, n));
  const start = selection ? clamp(Math.min(selection.start, selection.end)) : text.length;
  const end = selection ? clamp(Math.max(selection.start, selection.end)) : text.length;
  const before = text.slice(0, start);
  const after = text.slice(end);
  const lead = before !== "" && !/\s$/.test(before) ? " " : "";
  const trail = NO_BLANK_AFTER.test(after) ? "" : " ";
  const inserted = `${lead}${tag}${trail}`;
  return { text: before + inserted + after, caret: before.length + inserted.length };
}

/** Appends references; Ideogram mode keeps the first three and says whether some were dropped. */
export function addRefs(refs: string[], added: string[], ideogram: boolean): { refs: string[]; capped: boolean } {
  const all = [...refs, ...added];
  if (!ideogram || all.length <= IDEOGRAM_MAX_REFS) return { refs: all, capped: false };
  return { refs: all.slice(0, IDEOGRAM_MAX_REFS), capped: true };
}

// ---- LoRAs ----

export const loraString = (lora: ChosenLora) => `${lora.path}:${lora.strength.toFixed(2)}:${lora.attach}`;

/** A strength the user typed or slid to; null when it is to be ignored. */
export function clampStrength(value: number): number | null {
  if (!Number.isFinite(value)) return null;
  return Math.round(Math.min(2, Math.max(0, value)) * 100) / 100;
}

export function toggleLora(loras: ChosenLora[], path: string, name: string): ChosenLora[] {
  if (loras.some((l) => l.path === path)) return loras.filter((l) => l.path !== path);
  return [...loras, { path, name, strength: 1, attach: "branch" }];
}

// ---- Ideogram ----

export type IdeogramKind = "create" | "edit" | "combine";

export function ideogramKind(refCount: number): IdeogramKind {
  if (refCount === 0) return "create";
  return refCount === 1 ? "edit" : "combine";
}

export function ideogramSize(aspect: IdeogramAspect, detail: IdeogramDetail): Size {
  const [w, h] = IDEOGRAM_1K[aspect];
  return detail === "2k" ? [w * 2, h * 2] : [w, h];
}

/** Size of an Ideogram request: the edit picture's own size, else the aspect and detail. */
export function ideogramTarget(form: StudioForm, editSize: Size | null): Size {
  if (ideogramKind(form.refs.length) === "edit" && editSize) return editSize;
  return ideogramSize(form.ideoAspect, form.ideoDetail);
}

// ---- requests ----

/** What the form sends; the keys the studio never sends are left out. */
export type StudioRenderInput = Omit<
  SubmitRenderInput,
  "colorStabilize" | "audioFile" | "originalVideoPath" | "upscale" | "imageModel" | "snapback"
> & {
  imageModel?: string;
  snapback?: boolean | null;
};

const numberOr = (text: string, fallback: number) => {
  const n = Number(text);
  return Number.isFinite(n) ? n : fallback;
};
const optionalNumber = (text: string) => (text.trim() === "" ? null : numberOr(text, 0));

export function buildH3Input(mode: StudioMode, form: StudioForm, safeLimit: number): StudioRenderInput {
  const pro = form.proOpen;
  const image = isImageMode(mode);
  const [width, height] = effectiveSize(mode, form);
  return {
    mode,
    prompt: form.prompt,
    promptNeg: pro && form.negPrompt.trim() !== "" ? form.negPrompt : null,
    width,
    height,
    durationSecs: effectiveSeconds(mode, form, safeLimit),
    seed: pro ? numberOr(form.seed, 0) : -1,
    sampler: pro && form.sampler ? form.sampler : null,
    steps: pro ? optionalNumber(form.steps) : null,
    cfg: pro ? optionalNumber(form.cfg) : null,
    refs: [...form.refs],
    firstFrame: mode === "fl2va" ? form.firstFrame : null,
    lastFrame: mode === "fl2va" ? form.lastFrame : null,
    loras: pro ? form.loras.map(loraString) : [],
    audioMode: image ? null : form.audioMode,
    quantOverride: null,
    qualityPreset: image ? null : form.quality,
    proModeOverride: pro && form.override,
    source: "studio",
    upscaleScale: form.upscaleFactor === 0 ? null : form.upscaleFactor,
  };
}

export function buildIdeogramInput(form: StudioForm, editSize: Size | null): StudioRenderInput {
  const refs = form.refs.slice(0, IDEOGRAM_MAX_REFS);
  const [width, height] = ideogramTarget(form, editSize);
  const kind = ideogramKind(refs.length);
  return {
    mode: "h3_image",
    imageModel: IDEOGRAM_MODEL,
    prompt: form.prompt,
    promptNeg: null,
    width,
    height,
    durationSecs: 1,
    seed: form.proOpen ? numberOr(form.seed, 0) : -1,
    sampler: null,
    steps: null,
    cfg: null,
    refs,
    firstFrame: null,
    lastFrame: null,
    loras: form.proOpen ? form.loras.map((l) => loraString(l).replace(/:ref$/, ":branch")) : [],
    audioMode: null,
    quantOverride: null,
    qualityPreset: null,
    proModeOverride: false,
    source: "studio",
    upscaleScale: form.upscaleFactor === 0 ? null : form.upscaleFactor,
    snapback: kind === "create" ? null : kind === "edit" ? form.keepBackground : false,
  };
}

export function buildEnhanceRequest(mode: StudioMode, form: StudioForm): EnhancePromptRequest {
  const common = { userPrompt: form.prompt, swapPreset: null, useBlurredGuide: false };
  if (mode === "fl2va") {
    const frames = [
      [form.firstFrame, "First Frame"],
      [form.lastFrame, "Last Frame"],
    ].filter((f): f is [string, string] => !!f[0]);
    return {
      ...common,
      taskKind: "fl2va",
      imagePaths: frames.map((f) => f[0]),
      imageLabels: frames.map((f) => f[1]),
      videoPath: null,
      durationSecs: form.seconds,
      audioMode: form.audioMode,
    };
  }
  if (isIdeogram(mode, form)) {
    return {
      ...common,
      taskKind: "ideogram",
      imagePaths: [...form.refs],
      imageLabels: form.refs.map((_, i) => IDEOGRAM_ORDINALS[i] ?? `image ${i + 1}`),
      videoPath: null,
      durationSecs: 1,
      audioMode: "none",
    };
  }
  const pictures = form.refs.filter((r) => !isVideoRef(r));
  const video = form.refs.find(isVideoRef) ?? null;
  const image = mode === "h3_image";
  return {
    ...common,
    taskKind: image ? "h3_image" : "ref2va",
    imagePaths: pictures,
    imageLabels: pictures.map((_, i) => `<Picture ${i + 1}>`),
    videoPath: video,
    durationSecs: image ? 1 : form.seconds,
    audioMode: image ? "none" : form.audioMode,
  };
}

// ---- Reuse ----

type JobView = RenderJobRecord & {
  imageModel?: string | null;
  snapback?: boolean | null;
  refs?: string[] | null;
  promptNeg?: string | null;
  seed?: number | null;
  sampler?: string | null;
  steps?: number | null;
  cfg?: number | null;
  qualityPreset?: string | null;
  audioMode?: string | null;
};

export const isIdeogramJob = (job: RenderJobRecord) => (job as JobView).imageModel === IDEOGRAM_MODEL;

/** The size a job had before its upscale pass. */
export function preUpscaleSize(job: RenderJobRecord): Size {
  if (!job.upscaleSourcePath) return [job.width, job.height];
  const scale = job.upscaleScale || 2;
  return [Math.round(job.width / scale), Math.round(job.height / scale)];
}

export function guessAspectAndTier([w, h]: Size): { aspect: Aspect; tier: Tier } {
  const aspect: Aspect = w > h * 1.2 ? "16:9" : h > w * 1.2 ? "9:16" : "1:1";
  const pixels = w * h;
  const tier: Tier = pixels >= 1_500_000 ? "fullhd" : pixels >= 650_000 ? "hd" : "sd";
  return { aspect, tier };
}

const QUALITIES = new Set(["draft", "turbo", "full_quality"]);
const AUDIO_MODES = new Set(["generate", "forced", "none"]);
const SAMPLERS = new Set(["euler", "lcm", "piflow"]);

/** The form after Reuse of a job on this screen. */
export function reuseJob(mode: StudioMode, form: StudioForm, record: RenderJobRecord): StudioForm {
  const job = record as JobView;
  const refs = Array.isArray(job.refs) ? job.refs : [];
  const seed = typeof job.seed === "number" ? String(job.seed) : form.seed;
  if (mode === "h3_image" && isIdeogramJob(job)) {
    const [w, h] = preUpscaleSize(job);
    let { ideoAspect, ideoDetail } = form;
    for (const aspect of IDEOGRAM_ASPECTS) {
      for (const detail of IDEOGRAM_DETAILS) {
        const [iw, ih] = ideogramSize(aspect, detail);
        if (iw === w && ih === h) [ideoAspect, ideoDetail] = [aspect, detail];
      }
    }
    return {
      ...form,
      imageModel: "ideogram46",
      prompt: job.prompt,
      refs: refs.slice(0, IDEOGRAM_MAX_REFS),
      keepBackground: job.snapback ?? true,
      seed,
      ideoAspect,
      ideoDetail,
    };
  }
  const size = preUpscaleSize(job);
  const { aspect, tier } = guessAspectAndTier(size);
  const next: StudioForm = {
    ...form,
    imageModel: mode === "h3_image" ? "h3" : form.imageModel,
    prompt: job.prompt,
    negPrompt: job.promptNeg ?? "",
    aspect,
    tier,
    tierTouched: true,
    customW: snap32(size[0]),
    customH: snap32(size[1]),
    seed,
  };
  if (job.mode === "h3_image") next.megapixels = snapMegapixels((size[0] * size[1]) / 1_000_000);
  else next.seconds = job.durationSecs;
  if (job.qualityPreset && QUALITIES.has(job.qualityPreset)) next.quality = job.qualityPreset as Quality;
  if (job.audioMode && AUDIO_MODES.has(job.audioMode)) next.audioMode = job.audioMode as AudioMode;
  if (job.sampler && SAMPLERS.has(job.sampler)) next.sampler = job.sampler as Sampler;
  if (typeof job.steps === "number") next.steps = String(job.steps);
  if (typeof job.cfg === "number") next.cfg = String(job.cfg);
  if (refs.length > 0) next.refs = [...refs];
  return next;
}

/** The form after "Edit from this" of a finished image job. */
export function editFromJob(form: StudioForm, job: RenderJobRecord): StudioForm {
  const picture = job.upscaleSourcePath || job.outputPath;
  return { ...form, imageModel: "ideogram46", refs: picture ? [picture] : [], keepBackground: true, prompt: "" };
}

/** The image model remembered for the image tab. */
export function storedImageModel(storage: Pick<Storage, "getItem"> | null | undefined): ImageModel {
  try {
    return storage?.getItem(IMAGE_MODEL_STORAGE_KEY) === "ideogram46" ? "ideogram46" : "h3";
  } catch {
    return "h3";
  }
}
