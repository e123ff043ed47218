import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import i18n from "../i18n";
import * as api from "./backend";
import { installFakeShell, type ShellMessage } from "../test/fakeShell";

let shell: ReturnType<typeof installFakeShell> | null = null;
afterEach(() => {
  shell?.remove();
  shell = null;
});

describe("command wrappers", () => {
  it.each<[string, () => Promise<unknown>, ShellMessage]>([
    ["quantOverride null", () => api.getModelsOverview(), { cmd: "get_models_overview", args: { quantOverride: null } }],
    ["quantOverride given", () => api.getModelsOverview("nvfp4"), { cmd: "get_models_overview", args: { quantOverride: "nvfp4" } }],
    [
      "feature download without override",
      () => api.downloadFeatureModels("ref2va"),
      { cmd: "download_feature_models", args: { featureKey: "ref2va", quantOverride: null } },
    ],
    ["port null", () => api.startAgentServer(), { cmd: "start_agent_server", args: { port: null } }],
    ["port given", () => api.startAgentServer(18000), { cmd: "start_agent_server", args: { port: 18000 } }],
    ["upscale scale 2", () => api.upscaleRenderJob("j"), { cmd: "upscale_render_job", args: { jobId: "j", scale: 2 } }],
    [
      "upscale file scale 2",
      () => api.submitUpscaleFile("/v.mp4"),
      { cmd: "submit_upscale_file", args: { inputPath: "/v.mp4", scale: 2 } },
    ],
    ["upscale scale 4", () => api.upscaleRenderJob("j", 4), { cmd: "upscale_render_job", args: { jobId: "j", scale: 4 } }],
    ["no arguments", () => api.listRenderJobs(), { cmd: "list_render_jobs", args: {} }],
    [
      "cancel download",
      () => api.cancelModelDownload("f.safetensors", "vae", true),
      { cmd: "cancel_model_download", args: { filename: "f.safetensors", subfolder: "vae", deletePartial: true } },
    ],
    [
      "side-by-side",
      () => api.exportSideBySideVideo("/a.mp4", "/b.mp4", "/c.mp4", 720),
      { cmd: "export_side_by_side_video", args: { originalPath: "/a.mp4", resultPath: "/b.mp4", outputPath: "/c.mp4", height: 720 } },
    ],
    [
      "preblur frame as the body, beside its folder and index",
      () => api.writePreblurFrame("/w", 3, new Uint8Array([255, 216, 0])),
      { cmd: "write_preblur_frame", args: { workDir: "/w", frameIndex: 3 }, raw: "/9gA" },
    ],
    [
      "settings record under newSettings",
      () => api.updateSettings({ language: "en" } as never),
      { cmd: "update_settings", args: { newSettings: { language: "en" } } },
    ],
  ])("%s", async (_name, call, expected) => {
    shell = installFakeShell();
    await call();
    expect(shell.messages).toEqual([expected]);
  });

  it("sends the recording's bytes as the body, not inside the record", async () => {
    shell = installFakeShell(() => "/o/recordings/r.wav");
    await api.saveRecordedAudio(new Uint8Array([1, 2, 3]));
    expect(shell.messages[0]).toEqual({ cmd: "save_recorded_audio", args: {}, raw: "AQID" });
  });
});

describe("errorText", () => {
  it.each([
    [new Error("Jobs lock poisoned"), "Jobs lock poisoned"],
    ["plain text", "plain text"],
    [{ message: "from object" }, "from object"],
    [42, "42"],
    [null, "null"],
  ])("%o", (err, text) => {
    expect(api.errorText(err)).toBe(text);
  });
});

describe("dialogs", () => {
  beforeEach(async () => {
    await i18n.changeLanguage("en");
  });
  afterEach(async () => {
    await i18n.changeLanguage("th");
  });

  const OPEN = { acceptLabel: "_Open", cancelLabel: "_Cancel" };

  it.each<[string, () => Promise<string | null>, string, Record<string, unknown>]>([
    [
      "media with video",
      () => api.pickMediaFile(),
      "Choose a picture or video",
      { name: "Image / Video", extensions: ["png", "jpg", "jpeg", "webp", "mp4", "mov", "mkv"] },
    ],
    ["images only", () => api.pickMediaFile(false), "Choose a picture", { name: "Image", extensions: ["png", "jpg", "jpeg", "webp"] }],
    [
      "upscale",
      () => api.pickUpscaleFile(),
      "Choose a video or picture to upscale",
      { name: "Video / Image", extensions: ["mp4", "mov", "mkv", "webm", "png", "jpg", "jpeg", "webp"] },
    ],
    ["lora", () => api.pickLoraFile(), "Choose a LoRA file", { name: "Safetensors LoRA", extensions: ["safetensors"] }],
    [
      "audio",
      () => api.pickAudioFile(),
      "Choose the speech audio",
      { name: "Audio File", extensions: ["mp3", "wav", "m4a", "aac", "ogg", "flac", "opus"] },
    ],
    ["video", () => api.pickVideoFile(), "Choose a video", { name: "Video File", extensions: ["mp4", "mov", "mkv", "webm"] }],
  ])("%s opens one file with its title and filter", async (_name, pick, title, filter) => {
    shell = installFakeShell(() => "/home/u/pick.png");
    await expect(pick()).resolves.toBe("/home/u/pick.png");
    expect(shell.messages[0]).toEqual({
      cmd: "shell:open_dialog",
      args: { directory: false, multiple: false, title, filters: [filter], ...OPEN },
    });
  });

  it("speaks the page's language in Thai: title, filter name and buttons", async () => {
    await i18n.changeLanguage("th");
    shell = installFakeShell(() => null);
    await api.pickVideoFile();
    await api.pickSaveVideoPath("/home/u/out.mp4");
    expect(shell.messages.map((m) => m.args)).toEqual([
      {
        directory: false,
        multiple: false,
        title: "เลือกวิดีโอ",
        filters: [{ name: "ไฟล์วิดีโอ", extensions: ["mp4", "mov", "mkv", "webm"] }],
        acceptLabel: "เปิด",
        cancelLabel: "ยกเลิก",
      },
      {
        title: "บันทึกวิดีโอ",
        filters: [{ name: "วิดีโอ MP4", extensions: ["mp4"] }],
        defaultPath: "/home/u/out.mp4",
        acceptLabel: "บันทึก",
        cancelLabel: "ยกเลิก",
      },
    ]);
  });

  it("opens a folder picker in the starting folder", async () => {
    shell = installFakeShell(() => "/mnt/models");
    await expect(api.pickFolder("/home/u", "Choose the models folder")).resolves.toBe("/mnt/models");
    expect(shell.messages[0]).toEqual({
      cmd: "shell:open_dialog",
      args: { directory: true, multiple: false, defaultPath: "/home/u", title: "Choose the models folder", ...OPEN },
    });
  });

  it("proposes the save path with the MP4 filter", async () => {
    shell = installFakeShell(() => "/home/u/sbs.mp4");
    await expect(api.pickSaveVideoPath("/home/u/out.mp4")).resolves.toBe("/home/u/sbs.mp4");
    expect(shell.messages[0]).toEqual({
      cmd: "shell:save_dialog",
      args: {
        title: "Save the video",
        filters: [{ name: "MP4 Video", extensions: ["mp4"] }],
        defaultPath: "/home/u/out.mp4",
        acceptLabel: "_Save",
        cancelLabel: "_Cancel",
      },
    });
  });

  it.each([[null], [["/a", "/b"]], [""], [{ path: "/a" }]])("answer %o resolves null", async (answer) => {
    shell = installFakeShell(() => answer);
    await expect(api.pickVideoFile()).resolves.toBeNull();
    await expect(api.pickSaveVideoPath()).resolves.toBeNull();
  });

  it("resolves null outside the desktop shell", async () => {
    await expect(api.pickFolder(null, "Choose the outputs folder")).resolves.toBeNull();
  });
});

describe("local files and links", () => {
  it("toAssetUrl: empty stays empty, inside and outside the shell", () => {
    expect(api.toAssetUrl("")).toBe("");
    expect(api.toAssetUrl(null)).toBe("");
    expect(api.toAssetUrl("/home/u/a.png")).toBe("/home/u/a.png");
    shell = installFakeShell();
    expect(api.toAssetUrl("")).toBe("");
    expect(api.toAssetUrl(undefined)).toBe("");
    expect(api.toAssetUrl("/home/u/a b.png")).toBe("http://127.0.0.1:4321/tok/home/u/a%20b.png");
  });

  it("openExternalUrl uses the shell's link opener, or a new tab outside it", async () => {
    const open = vi.spyOn(window, "open").mockImplementation(() => null);
    await api.openExternalUrl("https://example.org/x");
    expect(open).toHaveBeenCalledWith("https://example.org/x", "_blank", "noopener,noreferrer");
    shell = installFakeShell();
    await api.openExternalUrl("mailto:a@b.c");
    expect(shell.messages[0]).toEqual({ cmd: "shell:open_url", args: { url: "mailto:a@b.c" } });
    expect(open).toHaveBeenCalledTimes(1);
  });
});

describe("event subscriptions", () => {
  it("hand only the payload to the handler, until unsubscribed", async () => {
    shell = installFakeShell();
    const got: unknown[] = [];
    const stop = await api.onJobUpdated((job) => got.push(job.id));
    shell.emit("job-updated", { id: "a" });
    shell.emit("job-log", { jobId: "a" });
    stop();
    shell.emit("job-updated", { id: "b" });
    expect(got).toEqual(["a"]);
  });
});
