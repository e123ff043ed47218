import i18n from "../../i18n";
import { describe, expect, it } from "vitest";
import { sampleJob } from "../../test/fakeBackend";
import { buildSwapPrompt } from "./swapPrompts";
import * as M from "./swapModel";

const ready = (over: Partial<M.SwapForm> = {}): M.SwapForm => ({
  ...M.initialSwapForm(),
  video: "/in/dance.mp4",
  character: "/in/hero.png",
  ...over,
});

describe("clip seconds", () => {
  it.each([
    [2, 3, 3],
    [12, 5, 12],
    [40, 5, 15],
    [4.2, 5, 5],
  ])("a %ss video starts at %ss and matches at %ss", (length, start, matched) => {
    expect(M.clipForNewVideo(length)).toBe(start);
    expect(M.clipMatchingVideo(length)).toBe(matched);
  });

  it.each([NaN, 0, -3, Infinity, "12", null])("an unusable probe (%s) changes nothing", (length) => {
    expect(M.clipForNewVideo(length)).toBeNull();
    expect(M.clipMatchingVideo(length)).toBeNull();
  });
});

describe("pre-blur cache key", () => {
  it.each([
    ["/v.mp4", "face", 5, "v5_blur_mouth|/v.mp4|face|5"],
    ["/v.mp4", "person", 20, "v5_blur_mouth|/v.mp4|person|15"],
    ["/v.mp4", "face", 1, "v5_blur_mouth|/v.mp4|face|3"],
    ["/v.mp4", "off", 5, null],
    [null, "face", 5, null],
  ] as const)("%s %s %ss -> %s", (video, choice, seconds, key) => {
    expect(M.preblurCacheKey(video, choice, seconds)).toBe(key);
  });
});

describe("ready to generate", () => {
  it.each([
    ["both inputs and a prompt", {}, false, true],
    ["no video", { video: null }, false, false],
    ["no character", { character: null }, false, false],
    ["a blank prompt", { prompt: "  \n" }, false, false],
    ["pre-blur running", {}, true, false],
  ])("%s", (_name, over, running, expected) => {
    expect(M.canGenerate(ready(over), running)).toBe(expected);
  });
});

describe("render request", () => {
  it("sends the source as the last reference without pre-blur", () => {
    expect(M.buildSwapInput(ready({ prompt: "  swap  " }), "/in/dance.mp4", true)).toEqual({
      mode: "ref2va",
      prompt: "swap",
      promptNeg: null,
      width: 480,
      height: 832,
      durationSecs: 5,
      seed: -1,
      sampler: null,
      steps: null,
      cfg: null,
      refs: ["/in/hero.png", "/in/dance.mp4"],
      firstFrame: null,
      lastFrame: null,
      loras: ["h3_character_swap_v1.5.safetensors:1.0:branch"],
      audioMode: "forced",
      audioFile: null,
      quantOverride: null,
      qualityPreset: "turbo",
      proModeOverride: false,
      source: "swap",
      upscaleScale: null,
      originalVideoPath: null,
    });
  });

  it("sends the guide last and the source beside it with pre-blur, extras in order", () => {
    const input = M.buildSwapInput(ready({ preblur: "face", extras: ["/in/p2.png", "/in/p3.png"] }), "/pb/blurred_guide.mp4", true);
    expect(input.refs).toEqual(["/in/hero.png", "/in/p2.png", "/in/p3.png", "/pb/blurred_guide.mp4"]);
    expect(input.originalVideoPath).toBe("/in/dance.mp4");
  });

  it.each([
    ["LoRA on but not installed", { loraOn: true }, false, []],
    ["LoRA switched off", { loraOn: false }, true, []],
  ])("%s sends no LoRA", (_name, over, installed, loras) => {
    expect(M.buildSwapInput(ready(over), "/in/dance.mp4", installed).loras).toEqual(loras);
  });

  it("sends seed and negative prompt only while the Pro section is open", () => {
    const typed = { seed: "42", negPrompt: "warped hands", upscaleFactor: 2, seconds: 22, tier: "hd" as const, aspect: "16:9" as const };
    expect(M.buildSwapInput(ready(typed), "/v", true)).toMatchObject({
      seed: -1,
      promptNeg: null,
      upscaleScale: 2,
      durationSecs: 15,
      width: 1280,
      height: 736,
    });
    expect(M.buildSwapInput(ready({ ...typed, proOpen: true }), "/v", true)).toMatchObject({ seed: 42, promptNeg: "warped hands" });
    expect(M.buildSwapInput(ready({ proOpen: true, negPrompt: "   " }), "/v", true).promptNeg).toBeNull();
  });
});

describe("copilot request", () => {
  it("labels every picture and sends the typed prompt only once edited", () => {
    const form = ready({ extras: ["/p2.png", "/p3.png"], preblur: "person", swapMode: "costume" });
    expect(M.buildSwapCopilotRequest(form)).toEqual({
      taskKind: "swap",
      userPrompt: "",
      imagePaths: ["/in/hero.png", "/p2.png", "/p3.png"],
      imageLabels: ["<Picture 1>", "<Picture 2>", "<Picture 3>"],
      videoPath: "/in/dance.mp4",
      durationSecs: 5,
      audioMode: "forced",
      swapPreset: "costume",
      useBlurredGuide: true,
    });
    expect(M.buildSwapCopilotRequest({ ...form, prompt: "mine", promptEdited: true }).userPrompt).toBe("mine");
    expect(M.buildSwapCopilotRequest({ ...form, character: null }).imagePaths).toEqual([]);
  });
});

describe("prompt rules", () => {
  it("a pre-blur change swaps the template of an untouched prompt and keeps an edited one", () => {
    const face = M.withSwapMode(M.initialSwapForm(), "face");
    expect(M.withPreblurChoice(face, "person").prompt).toBe(buildSwapPrompt("face", true));
    expect(M.withPreblurChoice(M.withPreblurChoice(face, "person"), "off").prompt).toBe(buildSwapPrompt("face", false));
    const edited = { ...face, prompt: "my own words", promptEdited: true };
    expect(M.withPreblurChoice(edited, "face").prompt).toBe("my own words");
  });

  it("a mode button replaces an edited prompt with its template for the current pre-blur state", () => {
    const edited = { ...M.initialSwapForm(), preblur: "face" as const, prompt: "mine", promptEdited: true };
    expect(M.isModeSelected(edited, "full")).toBe(false);
    const chosen = M.withSwapMode(edited, "costume");
    expect(chosen).toMatchObject({ swapMode: "costume", prompt: buildSwapPrompt("costume", true), promptEdited: false });
    expect(M.isModeSelected(chosen, "costume")).toBe(true);
  });

  it("dropped pictures fill the character first, then the extras", () => {
    const empty = M.initialSwapForm();
    expect(M.addCharacters(empty, ["/a.png", "/b.png"])).toMatchObject({ character: "/a.png", extras: ["/b.png"] });
    expect(M.addCharacters({ ...empty, character: "/c.png" }, ["/a.png"])).toMatchObject({ character: "/c.png", extras: ["/a.png"] });
  });
});

describe("a job's original video", () => {
  it.each([
    ["the recorded original", { originalVideoPath: "/src.mov", refs: ["/hero.png", "/guide.mp4"] }, "/src.mov"],
    ["the first video reference", { refs: ["/hero.png", "/clip.WEBM", "/other.mp4"] }, "/clip.WEBM"],
    ["nothing without a video", { refs: ["/hero.png"] }, null],
    ["nothing without refs", {}, null],
  ])("is %s", (_name, over, expected) => {
    expect(M.jobOriginalVideo(sampleJob("j", { source: "swap", ...over }))).toBe(expected);
  });
});

describe("reuse", () => {
  const job = sampleJob("j", {
    source: "swap",
    prompt: "swap them",
    durationSecs: 12,
    width: 1920,
    height: 1088,
    upscaleScale: 2,
    upscaleSourcePath: "/out/pre.mp4",
    refs: ["/hero.png", "/p2.png", "/pb/blurred_guide.mp4"],
    originalVideoPath: "/src.mp4",
    audioMode: "generate",
    qualityPreset: "draft",
    seed: 7,
    promptNeg: "blur",
    loras: ["/models/loras/h3_character_swap_v1.5.safetensors:1.0:branch"],
  });

  it("restores inputs and settings but leaves mode, pre-blur and Pro alone", () => {
    const before = { ...M.initialSwapForm(), swapMode: "face" as const, preblur: "person" as const, loraOn: false, seconds: 4 };
    expect(M.reuseSwapJob(before, job)).toEqual({
      ...before,
      video: "/src.mp4",
      videoLength: null,
      character: "/hero.png",
      extras: ["/p2.png"],
      prompt: "swap them",
      promptEdited: true,
      seconds: 12,
      aspect: "16:9",
      tier: "sd",
      audioMode: "generate",
      quality: "draft",
      seed: "7",
      negPrompt: "blur",
      loraOn: true,
    });
  });

  it("keeps unknown values and turns the LoRA off without the swap LoRA", () => {
    const form = { ...ready(), audioMode: "none" as const, quality: "full_quality" as const, seed: "3", negPrompt: "kept" };
    const odd = sampleJob("k", {
      source: "swap",
      refs: [],
      audioMode: "loud",
      qualityPreset: "ultra",
      promptNeg: "",
      loras: ["x.safetensors"],
    });
    expect(M.reuseSwapJob(form, odd)).toMatchObject({
      video: "/in/dance.mp4",
      character: "/in/hero.png",
      audioMode: "none",
      quality: "full_quality",
      seed: "3",
      negPrompt: "kept",
      loraOn: false,
      aspect: "16:9",
      tier: "hd",
    });
  });
});

describe("history card", () => {
  it.each([
    [{ qualityPreset: "full_quality", seed: 9 }, ["1280×720", "5s", "Full Base 25st", "seed 9"]],
    [{ qualityPreset: "draft", seed: -1 }, ["1280×720", "5s", "Draft 4st"]],
    [{}, ["1280×720", "5s", "Turbo"]],
  ])("chips of %o", (over, chips) => {
    expect(M.swapChips(sampleJob("j", over), i18n.getFixedT("en"))).toEqual(chips);
  });

  it.each([
    ["/out/v1.2/swap_01.mp4", "/out/v1.2/swap_01_side_by_side.mp4"],
    ["/out/v1.2/swap", "/out/v1.2/swap_side_by_side.mp4"],
  ])("side-by-side export of %s is suggested as %s", (output, suggested) => {
    expect(M.sideBySidePath(output)).toBe(suggested);
  });
});

describe("pre-blur progress line", () => {
  it.each([
    ["loading_ai_models", "loading AI models", "กำลังโหลดโมเดล AI"],
    ["blurring_33_72", "blurring frame 33 of 72", "กำลังเบลอเฟรม 33 จาก 72"],
    ["encoding_guide", "encoding the guide video", "กำลังสร้างวิดีโอนำทาง"],
    ["new_stage", "new stage", "new stage"],
  ])("stage %s reads %s and %s", (stage, english, thai) => {
    expect(M.preblurStageText(stage, i18n.getFixedT("en"))).toBe(english);
    expect(M.preblurStageText(stage, i18n.getFixedT("th"))).toBe(thai);
  });
});
