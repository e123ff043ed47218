import { describe, expect, it } from "vitest";
import i18n from "../../i18n";
import { sampleJob } from "../../test/fakeBackend";
import { fitFrame, mediaTime, zoomAbout, FIT_VIEW } from "./compareModel";
import * as H from "./historyModel";

const en = i18n.getFixedT("en");
const th = i18n.getFixedT("th");
const rgb = (bytes: number) => btoa(String.fromCharCode(...new Array(bytes).fill(7)));

describe("card texts", () => {
  it("writes the elapsed time", () => {
    const at = (secs: number | null) => ({
      createdAt: "2026-12-31T10:00:00Z",
      finishedAt: secs === null ? null : new Date(Date.parse("2026-12-31T10:00:00Z") + secs * 1000).toISOString(),
    });
    expect(H.elapsedText(at(125))).toBe("2m 05s");
    expect(H.elapsedText(at(42.4))).toBe("42s");
    expect(H.elapsedText(at(null))).toBe("");
    expect(H.elapsedText(at(0))).toBe("");
    expect(H.elapsedText({ createdAt: "x", finishedAt: "y" })).toBe("");
  });

  it.each([
    [{ stage: "loading_model", step: 3, totalSteps: 8 }, "LOADING MODEL 3/8", "กำลังโหลดโมเดล 3/8"],
    [{ stage: "loading_model", step: null, totalSteps: 8 }, "LOADING MODEL", "กำลังโหลดโมเดล"],
    [{ stage: "window_2_of_4", step: 5, totalSteps: 8 }, "WINDOW 2 OF 4 5/8", "ช่วงที่ 2 จาก 4 5/8"],
    [{ stage: "interrupted_on_restart" }, "INTERRUPTED BY A RESTART", "หยุดไปเพราะแอปเปิดใหม่"],
    [{ stage: "new_engine_stage", step: 0, totalSteps: 0 }, "NEW ENGINE STAGE", "NEW ENGINE STAGE"],
  ])("writes the stage %o in the page's words", (job, english, thai) => {
    expect(H.stageText(job, en)).toBe(english);
    expect(H.stageText(job, th)).toBe(thai);
  });

  it("writes the percentage", () => {
    expect(H.percentText(100.4)).toBe("100%");
    expect(H.barWidth(100.4)).toBe(100);
  });

  it.each([
    ["CUDA error: out of memory", "warn"],
    ["[OOM] retry", "warn"],
    ["no errors here", "secondary"],
    ["window_step 2", "primary"],
    ["Step 3/8 denoise", "primary"],
    ["step=12/40", "primary"],
    ["$ pellum run --mode ref2va", "accent"],
    ["$ pellum failed", "warn"],
    ["loading weights", "secondary"],
  ] as const)("log line %j is %s", (line, tone) => expect(H.logLineTone(line)).toBe(tone));

  it("lists the chips of a job", () => {
    const t = (k: string, v?: Record<string, unknown>) => (k.startsWith("ideogram.") ? k : en(k, v));
    expect(H.studioChips(sampleJob("a", { qualityPreset: "full_quality", audioMode: "forced", seed: 9, loras: ["x", "y"] }), t)).toEqual([
      "1280×720",
      "5s",
      "Full Base 25st",
      "Guide Audio",
      "seed 9",
      "2 LoRA",
    ]);
    expect(
      H.studioChips(sampleJob("b", { mode: "h3_image", imageModel: "ideogram46", refs: ["/a"], snapback: false, seed: -1 }), t),
    ).toEqual(["1280×720", "ideogram.chipEdit"]);
    expect(H.ideogramChipKey(sampleJob("c", { refs: ["/a"] }))).toBe("ideogram.chipEditKeep");
    expect(H.ideogramChipKey(sampleJob("d", { refs: ["/a", "/b"] }))).toBe("ideogram.chipCombine");
  });

  it("gives an avatar card its own kind label and only four chips", () => {
    const job = sampleJob("a", { source: "avatar", qualityPreset: "draft", audioMode: "forced", seed: 9, loras: ["x"] });
    expect(H.avatarChips(job, en)).toEqual(["1280×720", "5s", "Draft 4st", "seed 9"]);
    expect(H.avatarChips(job, th)).toEqual(["1280×720", "5s", "Draft 4 สเต็ป", "ค่า seed 9"]);
    expect(H.avatarChips({ ...job, qualityPreset: null, seed: -1 }, en)).toEqual(["1280×720", "5s"]);
    expect(H.avatarKindLabel(job)).toBe("Ref2V");
    expect(H.avatarKindLabel({ ...job, mode: "fl2va" })).toBe("I2V");
  });

  it("lists a tab's own jobs and shows the selected one while it is listed", () => {
    const jobs = [
      sampleJob("a"),
      sampleJob("b", { source: "avatar" }),
      sampleJob("c", { mode: "h3_image", imageModel: "ideogram46" }),
      sampleJob("d", { mode: "h3_image" }),
      sampleJob("e", { source: "upscale" }),
    ];
    expect(H.studioJobs(jobs, "ref2va").map((j) => j.id)).toEqual(["a"]);
    expect(H.studioJobs(jobs, "h3_image", "ideogram46").map((j) => j.id)).toEqual(["c"]);
    expect(H.studioJobs(jobs, "h3_image", "h3").map((j) => j.id)).toEqual(["d"]);
    const listed = H.studioJobs(jobs, "h3_image");
    expect(H.shownJob(listed, "d")?.id).toBe("d");
    expect(H.shownJob(listed, "gone")?.id).toBe("c");
    expect(H.shownJob([], null)).toBeNull();
  });
});

describe("preview frames", () => {
  it("converts RGB to RGBA and skips short frames", () => {
    const small = { width: 64, height: 36, rgbBase64: rgb(6912) };
    const pixels = H.previewPixels(small)!;
    expect(pixels).toHaveLength(64 * 36 * 4);
    expect([...pixels.slice(0, 4)]).toEqual([7, 7, 7, 255]);
    expect(H.isSmallFrame(small)).toBe(true);
    expect(H.previewPixels({ width: 640, height: 360, rgbBase64: rgb(1000) })).toBeNull();
    expect(H.previewPixels({ width: 2, height: 1, rgbBase64: "%%%" })).toBeNull();
  });
});

describe("compare geometry", () => {
  it("fits the frame and returns to 100 % with no pan", () => {
    expect(fitFrame(1048, 648, 1920, 1080)).toEqual({ w: 1000, h: 562.5 });
    expect(fitFrame(448, 1048, 0, 0)).toEqual({ w: 400, h: 225 });
    let view = FIT_VIEW;
    for (let i = 0; i < 3; i++) view = zoomAbout(view, view.zoom * 1.2, -400, -200, 1000, 562.5);
    expect(view.zoom).toBeCloseTo(1.728);
    expect(view.panX).toBeGreaterThan(0);
    expect(Math.abs(view.panX)).toBeLessThanOrEqual((1000 * (view.zoom - 1)) / 2);
    expect(zoomAbout(view, 1, 0, 0, 1000, 562.5)).toEqual(FIT_VIEW);
    expect(zoomAbout({ zoom: 8, panX: 0, panY: 0 }, 9.6, 100, 100, 1000, 562.5).zoom).toBe(8);
  });

  it("writes media times", () => {
    expect(mediaTime(65.4)).toBe("1:05");
    expect(mediaTime(NaN)).toBe("0:00");
  });
});
