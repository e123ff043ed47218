import { describe, expect, it } from "vitest";
import { sampleJob } from "../../test/fakeBackend";
import {
  addPictures,
  avatarPromptForPreset,
  avatarWindowCount,
  buildAvatarInput,
  canGenerate,
  clipForAudio,
  initialAvatarForm,
  reuseAvatarJob,
  secondsText,
} from "./avatarModel";

describe("clip length", () => {
  it.each([
    [7.2, 8],
    [1.5, 3],
    [75, 60],
    [60, 60],
    [0, null],
    [-2, null],
    [Number.NaN, null],
    [Number.POSITIVE_INFINITY, null],
    ["12", null],
  ])("an audio length of %s gives %s", (length, clip) => {
    expect(clipForAudio(length)).toBe(clip);
  });

  it.each([
    [15, 1],
    [16, 4],
    [20, 5],
    [30, 8],
    [45, 11],
    [60, 15],
  ])("%s s renders in %s windows", (seconds, windows) => {
    expect(avatarWindowCount(seconds)).toBe(windows);
  });

  it.each([
    [12, "12.0s"],
    [0.25, "0.3s"],
    [59.9, "59.9s"],
    [60, "1m 0.0s"],
    [75.5, "1m 15.5s"],
  ])("%s reads %s", (seconds, text) => {
    expect(secondsText(seconds)).toBe(text);
  });
});

describe("render request", () => {
  const ready = { ...initialAvatarForm(), portrait: "/p/face.png", extraRefs: ["/p/side.png"], audio: "/a/voice.wav" };

  it("sends a forced-audio Ref2VA job of the avatar source", () => {
    expect(buildAvatarInput(ready)).toMatchObject({
      mode: "ref2va",
      prompt: avatarPromptForPreset("natural"),
      promptNeg: null,
      width: expect.any(Number),
      durationSecs: 10,
      seed: -1,
      refs: ["/p/face.png", "/p/side.png"],
      loras: [],
      audioMode: "forced",
      audioFile: "/a/voice.wav",
      qualityPreset: "turbo",
      proModeOverride: false,
      source: "avatar",
      upscaleScale: null,
      colorStabilize: false,
    });
  });

  it.each([
    [15, true, false],
    [16, true, true],
    [16, false, false],
  ])("colour stabilising at %s s with the switch %s is %s", (seconds, on, sent) => {
    expect(buildAvatarInput({ ...ready, seconds, colorStabilize: on }).colorStabilize).toBe(sent);
  });

  it("takes seed and negative prompt only from an open Pro section", () => {
    const pro = { ...ready, seed: "42", negPrompt: "blurry" };
    expect(buildAvatarInput(pro)).toMatchObject({ seed: -1, promptNeg: null });
    expect(buildAvatarInput({ ...pro, proOpen: true })).toMatchObject({ seed: 42, promptNeg: "blurry" });
  });

  it("needs a portrait, audio and a prompt that is not blank", () => {
    expect(canGenerate(ready)).toBe(true);
    expect(canGenerate({ ...ready, prompt: "   " })).toBe(false);
    expect(canGenerate({ ...ready, audio: null })).toBe(false);
    expect(canGenerate({ ...ready, portrait: null })).toBe(false);
  });
});

describe("pictures and reuse", () => {
  it("fills the portrait first, then numbers the rest on", () => {
    const three = addPictures(initialAvatarForm(), ["/1", "/2", "/3"]);
    expect([three.portrait, three.extraRefs]).toEqual(["/1", ["/2", "/3"]]);
    const five = addPictures(three, ["/4", "/5"]);
    expect([five.portrait, five.extraRefs]).toEqual(["/1", ["/2", "/3", "/4", "/5"]]);
  });

  it("loads a job's pictures, audio and settings, keeping the switches", () => {
    const form = { ...initialAvatarForm(), colorStabilize: false, upscaleFactor: 2 };
    const job = sampleJob("j1", {
      mode: "ref2va",
      refs: ["/a.png", "/b.png"],
      prompt: "say hi",
      durationSecs: 99,
      width: 1280,
      height: 720,
      seed: 7,
      qualityPreset: "draft",
    } as never);
    const reused = reuseAvatarJob(form, { ...job, audioFile: "/v.wav" } as never);
    expect(reused).toMatchObject({
      portrait: "/a.png",
      extraRefs: ["/b.png"],
      audio: "/v.wav",
      prompt: "say hi",
      promptEdited: true,
      seconds: 60,
      quality: "draft",
      aspect: "16:9",
      tier: "hd",
      tierTouched: true,
      seed: "7",
      colorStabilize: false,
      upscaleFactor: 2,
    });
    // The old file's probed length goes with it; the same file keeps its own.
    expect(
      reuseAvatarJob({ ...form, audio: "/old.wav", audioLength: 75 }, { ...job, audioFile: "/v.wav" } as never).audioLength,
    ).toBeNull();
    expect(reuseAvatarJob({ ...form, audio: "/v.wav", audioLength: 7.2 }, { ...job, audioFile: "/v.wav" } as never).audioLength).toBe(7.2);
  });
});
