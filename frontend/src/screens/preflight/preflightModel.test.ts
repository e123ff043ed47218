import { describe, expect, it } from "vitest";
import { sampleEngineStatus } from "../../test/fakeBackend";
import type { HardwareReport } from "../../lib/types";
import i18n from "../../i18n";
import { gradeTone, guardrailRequest, installBusy, tierLabel, toolAction } from "./preflightModel";

describe("pre-flight rules", () => {
  it.each([
    ["ready", "ok"],
    ["ready_with_caution", "warn"],
    ["needs_driver_update", "err"],
    ["unsupported", "err"],
  ])("grade %s has the tone %s", (grade, tone) => {
    expect(gradeTone(grade)).toBe(tone);
  });

  it.each([
    ["pellum missing", { pellumInstalled: false }, "pellum", "install"],
    ["pellum outdated", { pellumOutdated: true }, "pellum", "updateTo"],
    ["pellum current", {}, "pellum", "current"],
    ["ffmpeg only on the system path", { ffmpegVersion: "system-path" }, "ffmpeg", "install"],
    ["ffmpeg outdated", { ffmpegOutdated: true }, "ffmpeg", "updateTo"],
    ["ffmpeg missing though marked outdated", { ffmpegInstalled: false, ffmpegOutdated: true }, "ffmpeg", "install"],
    ["system ffmpeg with a build offered", { ffmpegVersion: "system-path", ffmpegInstallable: true }, "ffmpeg", "install"],
    ["system ffmpeg, no build offered", { ffmpegVersion: "system-path", ffmpegInstallable: false }, "ffmpeg", "system"],
    ["no ffmpeg, no build offered", { ffmpegInstalled: false, ffmpegInstallable: false }, "ffmpeg", "systemMissing"],
    ["a managed build, none offered now", { ffmpegInstallable: false }, "ffmpeg", "current"],
  ] as const)("%s offers %s", (_name, over, tool, action) => {
    expect(toolAction(sampleEngineStatus(over), tool)).toBe(action);
  });

  it("a running automatic update makes the installs busy", () => {
    expect(installBusy(null, "running")).toBe(true);
    expect(installBusy("ffmpeg", "idle")).toBe(true);
    expect(installBusy(null, "failed")).toBe(false);
  });

  it("the guardrail trial uses the safe limits, and 832 x 480 for 5 s when they are zero", () => {
    const profile = (w: number, h: number, s: number) =>
      ({
        tier: "unsupported",
        recommendedQuant: "int4",
        maxSafeWidth: w,
        maxSafeHeight: h,
        maxSafeSeconds: s,
      }) as HardwareReport["safetyProfile"];
    expect(guardrailRequest(profile(1280, 736, 8))).toEqual({
      width: 1280,
      height: 736,
      durationSecs: 8,
      isVideo: true,
      proModeOverride: false,
    });
    expect(guardrailRequest(profile(0, 0, 0))).toMatchObject({ width: 832, height: 480, durationSecs: 5 });
    expect(guardrailRequest(profile(0, 0, 0))).not.toHaveProperty("allowLongWindowed");
  });

  it.each([
    ["tier_s", "en", "Tier S"],
    ["tier_c", "th", "ระดับ C"],
    ["unsupported", "en", "Not supported"],
    ["tier_new_kind", "en", "tier new kind"],
  ])("the tier %s reads in %s as %s", (tier, lang, text) => {
    expect(tierLabel(tier, i18n.getFixedT(lang))).toBe(text);
  });
});
