import { describe, expect, it } from "vitest";
import { sampleJob } from "../../test/fakeBackend";
import * as M from "./studioModel";

const form = (over: Partial<M.StudioForm> = {}): M.StudioForm => ({ ...M.initialForm(), ...over });

describe("sizes", () => {
  it.each([
    [2, "16:9", [1888, 1056]],
    [2, "9:16", [1056, 1888]],
    [2, "1:1", [1408, 1408]],
    [1, "16:9", [1312, 736]],
    [1, "9:16", [736, 1312]],
    [1, "1:1", [992, 992]],
    [0.5, "16:9", [896, 512]],
    [0.5, "9:16", [512, 928]],
    [0.5, "1:1", [704, 704]],
    [16, "16:9", [5280, 2976]],
    [16, "9:16", [2976, 5312]],
    [16, "1:1", [4000, 4000]],
  ] as const)("%s MP at %s is %j", (mp, aspect, size) => {
    expect(M.sizeForMegapixels(mp, aspect)).toEqual(size);
  });

  it.each([
    [NaN, 1],
    [0.74, 0.5],
    [0.75, 1],
    [0, 0.5],
    [40, 16],
  ])("megapixels %s snap to %s", (v, out) => expect(M.snapMegapixels(v)).toBe(out));

  it.each([
    [NaN, 256],
    [100, 256],
    [1000, 992],
    [1010, 1024],
  ])("snap32(%s) = %s", (v, out) => expect(M.snap32(v)).toBe(out));

  it("opens each tab at the GPU's recommended size until the user picks one", () => {
    const cases: [number, "ref2va" | "h3_image", M.Size, number][] = [
      [12288, "ref2va", [1280, 736], 1],
      [12288, "h3_image", [1888, 1056], 2],
      [24576, "ref2va", [1920, 1088], 2],
      [8192, "ref2va", [832, 480], 0.5],
      [8192, "h3_image", [1312, 736], 1],
    ];
    for (const [vram, mode, size, mp] of cases) {
      const f = M.applyDefaultTier(mode, form(), vram);
      expect(M.effectiveSize(mode, f)).toEqual(size);
      if (mode === "h3_image") expect(f.megapixels).toBe(mp);
    }
    // a new aspect before touching the tier keeps the recommendation
    const portrait = M.applyDefaultTier("ref2va", M.withAspect("ref2va", form(), "9:16"), 12288);
    expect(M.effectiveSize("ref2va", portrait)).toEqual([736, 1280]);
    // once touched, the hardware no longer moves it
    const touched = M.withTier(form(), "sd");
    expect(M.applyDefaultTier("ref2va", touched, 24576)).toBe(touched);
  });

  it("pro width and height follow the aspect lock", () => {
    const typed = M.withTypedWidth(form({ proOpen: true }), 1000);
    expect([typed.customW, typed.customH]).toEqual([1000, 576]);
    const left = M.withSizeSnapped(typed);
    expect([left.customW, left.customH]).toEqual([992, 544]);
    const free = M.withTypedWidth(form({ aspectLock: false, customH: 700 }), 1000);
    expect(M.withSizeSnapped(free)).toMatchObject({ customW: 992, customH: 704 });
    expect(M.withTypedWidth(form(), 200).customH).toBe(736);
  });

  it("warns above the recommended tier's area only", () => {
    expect(M.exceedsTier([1920, 1088], "hd", "16:9")).toBe(true);
    expect(M.exceedsTier([1280, 736], "hd", "16:9")).toBe(false);
  });
});

describe("seconds and the CFG block", () => {
  it("caps the seconds at the safe limit unless Pro mode is open", () => {
    expect(M.durationChoices(false, 10)).toEqual([3, 4, 5, 6, 8, 10]);
    expect(M.durationChoices(true, 10)).toEqual([3, 4, 5, 6, 8, 10, 12, 15]);
    const reused = form({ seconds: 12 });
    expect(M.buildH3Input("ref2va", reused, 10).durationSecs).toBe(10);
    expect(M.buildH3Input("ref2va", { ...reused, proOpen: true }, 10).durationSecs).toBe(12);
    expect(M.safeSecondsLimit(0)).toBe(15);
    expect(M.safeSecondsLimit(undefined)).toBe(15);
  });

  it.each([
    ["15 s is 361 frames", { seconds: 15, cfg: "7" }, "ref2va", false],
    ["6 s with CFG 1 passes", { seconds: 6, cfg: "1" }, "ref2va", false],
    ["blank CFG passes", { seconds: 15, cfg: "" }, "ref2va", false],
    ["images are never blocked", { seconds: 15, cfg: "7" }, "h3_image", false],
    ["CFG 1.004 rounds to 1", { seconds: 15, cfg: "1.004" }, "ref2va", false],
  ] as const)("%s", (_, over, mode, blocked) => {
    expect(M.cfgBlocked(mode, form({ proOpen: true, ...over }), 15)).toBe(blocked);
  });
});

describe("reference tags", () => {
  it("numbers pictures and videos apart, badges by position", () => {
    const f = form({ refs: ["/a/p1.png", "/a/v.MP4", "/a/p2.jpg"] });
    expect(M.refPromptTags("ref2va", f)).toEqual(["<Picture 1>", "<Picture 2>", "<Video 1>"]);
    expect(f.refs.map((r, i) => M.refBadge(false, r, i))).toEqual(["P1", "V2", "P3"]);
    expect(M.refPromptTags("ref2va", form())).toEqual(["<Picture 1>", "<Video 1>"]);
    expect(M.refPromptTags("h3_image", form())).toEqual(["<Picture 1>"]);
    expect(M.refPromptTags("fl2va", f)).toEqual([]);
    expect(M.refPromptTags("h3_image", form({ imageModel: "ideogram46", refs: ["/a.png", "/b.png"] }))).toEqual([
      "first image",
      "second image",
    ]);
  });

  it("inserts a tag with blanks only where needed", () => {
    expect(M.insertTagAtCaret("a cat", null, "<Picture 1>")).toEqual({ text: "a cat <Picture 1> ", caret: 18 });
    expect(M.insertTagAtCaret("a cat, running", { start: 5, end: 5 }, "<Picture 1>")).toEqual({
      text: "a cat <Picture 1>, running",
      caret: 17,
    });
    expect(M.insertTagAtCaret("", null, "<Video 1>")).toEqual({ text: "<Video 1> ", caret: 10 });
    expect(M.insertTagAtCaret("ab", { start: 9, end: 1 }, "<Video 1>").text).toBe("a <Video 1> ");
  });

  it("hints at tags only when the prompt names none", () => {
    const f = form({ refs: ["/p.png"], prompt: "a cat" });
    expect(M.showRefTagHint("ref2va", f)).toBe(true);
    expect(M.showRefTagHint("ref2va", { ...f, prompt: "<Picture 1> runs" })).toBe(false);
    expect(M.showRefTagHint("fl2va", f)).toBe(false);
  });

  it("keeps three references in Ideogram mode", () => {
    expect(M.addRefs([], ["1.png", "2.png", "3.png", "4.png"], true)).toEqual({ refs: ["1.png", "2.png", "3.png"], capped: true });
    expect(M.addRefs(["1.png"], ["2.png"], false).capped).toBe(false);
  });
});

describe("render requests", () => {
  it("builds the MiniMax-H3 request of a closed form", () => {
    const input = M.buildH3Input("ref2va", form({ prompt: "  a cat", refs: ["/r.png"], negPrompt: "ugly", seed: "7" }), 15);
    expect(input).toEqual({
      mode: "ref2va",
      prompt: "  a cat",
      promptNeg: null,
      width: 1280,
      height: 736,
      durationSecs: 5,
      seed: -1,
      sampler: null,
      steps: null,
      cfg: null,
      refs: ["/r.png"],
      firstFrame: null,
      lastFrame: null,
      loras: [],
      audioMode: "generate",
      quantOverride: null,
      qualityPreset: "turbo",
      proModeOverride: false,
      source: "studio",
      upscaleScale: null,
    });
    expect("imageModel" in input || "snapback" in input || "colorStabilize" in input).toBe(false);
  });

  it("takes the Pro values only while the section is open", () => {
    const f = form({
      proOpen: true,
      seed: "",
      sampler: "lcm",
      steps: "8",
      cfg: "1.5",
      negPrompt: "blurry",
      override: true,
      customW: 1000,
      customH: 500,
      upscaleFactor: 2,
      loras: [{ path: "/l/a.safetensors", name: "a", strength: 1, attach: "branch" }],
    });
    expect(M.buildH3Input("h3_image", f, 15)).toMatchObject({
      seed: 0,
      sampler: "lcm",
      steps: 8,
      cfg: 1.5,
      promptNeg: "blurry",
      proModeOverride: true,
      width: 992,
      height: 512,
      durationSecs: 1,
      audioMode: null,
      qualityPreset: null,
      upscaleScale: 2,
      loras: ["/l/a.safetensors:1.00:branch"],
    });
  });

  it("FL2VA sends its keyframes", () => {
    expect(M.buildH3Input("fl2va", form({ firstFrame: "/f.png", lastFrame: null }), 15)).toMatchObject({
      firstFrame: "/f.png",
      lastFrame: null,
    });
  });

  it.each([
    [[], null],
    [["/a.png"], true],
    [["/a.png", "/b.png"], false],
  ])("Ideogram with refs %j sends snapback %s", (refs, snapback) => {
    const input = M.buildIdeogramInput(form({ imageModel: "ideogram46", refs }), null);
    expect(input).toMatchObject({
      mode: "h3_image",
      imageModel: "ideogram46",
      snapback,
      proModeOverride: false,
      durationSecs: 1,
      sampler: null,
      cfg: null,
    });
  });

  it("an Ideogram edit goes at its picture's size, else aspect and detail", () => {
    const edit = form({ imageModel: "ideogram46", refs: ["/big.png"], ideoAspect: "16:9", ideoDetail: "2k" });
    expect(M.buildIdeogramInput(edit, [3000, 2000])).toMatchObject({ width: 3000, height: 2000 });
    expect(M.buildIdeogramInput(edit, null)).toMatchObject({ width: 2688, height: 1536 });
  });

  it("LoRA strengths are clamped to two decimals", () => {
    expect(M.clampStrength(1.234)).toBe(1.23);
    expect(M.clampStrength(3)).toBe(2);
    expect(M.clampStrength(NaN)).toBeNull();
    expect(M.loraString({ path: "/l.safetensors", name: "l", strength: 2, attach: "branch" })).toBe("/l.safetensors:2.00:branch");
  });
});

describe("enhance requests", () => {
  it("labels the media of each kind", () => {
    const mixed = form({ refs: ["/p.png", "/v.avi", "/q.webp"], seconds: 8, audioMode: "forced", prompt: "go" });
    expect(M.buildEnhanceRequest("ref2va", mixed)).toEqual({
      userPrompt: "go",
      swapPreset: null,
      useBlurredGuide: false,
      taskKind: "ref2va",
      imagePaths: ["/p.png", "/q.webp"],
      imageLabels: ["<Picture 1>", "<Picture 2>"],
      videoPath: "/v.avi",
      durationSecs: 8,
      audioMode: "forced",
    });
    expect(M.buildEnhanceRequest("fl2va", form({ lastFrame: "/l.png" }))).toMatchObject({
      taskKind: "fl2va",
      imagePaths: ["/l.png"],
      imageLabels: ["Last Frame"],
    });
    expect(M.buildEnhanceRequest("h3_image", form({ imageModel: "ideogram46", refs: ["/a.png"] }))).toMatchObject({
      taskKind: "ideogram",
      imageLabels: ["first image"],
      durationSecs: 1,
      audioMode: "none",
    });
  });
});

describe("reuse", () => {
  it("loads an upscaled job at its size before the upscale", () => {
    const job = sampleJob("j", {
      width: 2560,
      height: 1472,
      upscaleSourcePath: "/o/a.mp4",
      upscaleScale: 2,
      durationSecs: 8,
      qualityPreset: "draft",
      seed: 42,
      steps: 6,
      cfg: 1,
    });
    const f = M.reuseJob("ref2va", form({ loras: [{ path: "/l", name: "l", strength: 1, attach: "branch" }], upscaleFactor: 2 }), job);
    expect(f).toMatchObject({
      aspect: "16:9",
      tier: "hd",
      tierTouched: true,
      customW: 1280,
      customH: 736,
      seconds: 8,
      quality: "draft",
      seed: "42",
      steps: "6",
      cfg: "1",
      upscaleFactor: 2,
      proOpen: false,
    });
    expect(f.loras).toHaveLength(1);
  });

  it("an Ideogram job brings its model, refs and matching size back", () => {
    const job = sampleJob("i", {
      mode: "h3_image",
      imageModel: "ideogram46",
      refs: ["/a.png"],
      snapback: false,
      width: 896,
      height: 1120,
      prompt: "poster",
    });
    expect(M.reuseJob("h3_image", form(), job)).toMatchObject({
      imageModel: "ideogram46",
      refs: ["/a.png"],
      keepBackground: false,
      ideoAspect: "4:5",
      ideoDetail: "1k",
      prompt: "poster",
    });
    const h3 = sampleJob("h", { mode: "h3_image", width: 1888, height: 1056 });
    expect(M.reuseJob("h3_image", form({ imageModel: "ideogram46" }), h3)).toMatchObject({ imageModel: "h3", megapixels: 2 });
  });

  it("reads the stored image model defensively", () => {
    expect(M.storedImageModel({ getItem: () => "ideogram46" })).toBe("ideogram46");
    expect(M.storedImageModel({ getItem: () => "other" })).toBe("h3");
    expect(
      M.storedImageModel({
        getItem: () => {
          throw new Error("denied");
        },
      }),
    ).toBe("h3");
  });
});
