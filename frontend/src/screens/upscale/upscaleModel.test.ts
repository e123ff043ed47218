import { describe, expect, it } from "vitest";
import { exceedsUpscaleCap } from "../../components/upscale/upscaleModel";
import { sampleJob } from "../../test/fakeBackend";
import { cardName, sizeChip, upscaleElapsedText, videoSeconds } from "./upscaleModel";

describe("upscale caps", () => {
  it.each<[2 | 4, number, number, string, boolean]>([
    [2, 1280, 720, "clip.mp4", false],
    [2, 720, 1280, "clip.MOV", false],
    [2, 1920, 1080, "clip.webm", true],
    [2, 1376, 768, "still.png", false],
    [2, 1400, 800, "still.jpg", true],
    [2, 1300, 700, "no-extension", false], // a picture by default
    [4, 832, 480, "clip.mkv", false],
    [4, 833, 480, "clip.mkv", true],
    [4, 1376, 1376, "still.webp", false],
  ])("x%s of %sx%s %s is too large: %s", (scale, w, h, path, tooLarge) => {
    expect(exceedsUpscaleCap(scale, w, h, path)).toBe(tooLarge);
  });
});

describe("upscale cards", () => {
  it.each<[string | null, string]>([
    [null, ""],
    ["2026-12-31T10:00:00Z", ""],
    ["2026-12-31T09:59:00Z", ""],
    ["not a date", ""],
    ["2026-12-31T10:00:42Z", "42s"],
    ["2026-12-31T10:01:05Z", "1m 5s"],
    ["2026-12-31T10:02:00.400Z", "2m 0s"],
  ])("finished at %s shows '%s'", (finishedAt, text) => {
    expect(upscaleElapsedText({ createdAt: "2026-12-31T10:00:00Z", finishedAt })).toBe(text);
  });

  it("the size chip divides the result by the factor, 2 when it is absent", () => {
    const video = sampleJob("u1", { width: 1440, height: 2560, upscaleScale: 2, upscaleSourcePath: "/in/tall.mp4", durationSecs: 7 });
    expect(sizeChip(video)).toBe("720×1280 → 1440×2560");
    expect(sizeChip(sampleJob("u2", { width: 2752, height: 1536, upscaleScale: null }))).toBe("1376×768 → 2752×1536");
    expect(videoSeconds(video)).toBe(7);
    expect(videoSeconds(sampleJob("u3", { upscaleSourcePath: "/in/still.png", outputPath: "/out/still_x2.png" }))).toBeNull();
  });

  it("a card is named by its input, else its output, else its id", () => {
    expect(cardName(sampleJob("u1", { upscaleSourcePath: "C:\\in\\a.mp4", outputPath: "/out/b.mp4" }))).toBe("a.mp4");
    expect(cardName(sampleJob("u1", { outputPath: "/out/b.mp4" }))).toBe("b.mp4");
    expect(cardName(sampleJob("u1"))).toBe("u1");
  });
});
