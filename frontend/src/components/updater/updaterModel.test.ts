import { describe, expect, it } from "vitest";
import { sampleEngineStatus } from "../../test/fakeBackend";
import type { AppUpdateStatus, UpdaterPhase } from "../../lib/types";
import {
  aboutStatus,
  blockerLine,
  clampPercent,
  engineBannerState,
  formatCheckedTime,
  noteLines,
  onlySystemFfmpegMissing,
  toolVersionText,
  updateBannerState,
} from "./updaterModel";

const status = (over: Partial<AppUpdateStatus> = {}, phase: UpdaterPhase = { phase: "available" }): AppUpdateStatus => ({
  currentVersion: "0.4.0",
  lastCheckedAt: null,
  available: { version: "0.5.0", notes: "", date: null },
  phase,
  forced: false,
  forceUpdateBelow: null,
  blockers: [],
  catalogSource: "embedded",
  manualDownloadUrl: null,
  lastCheckError: null,
  baseUrlOverride: null,
  updatesEnabled: true,
  ...over,
});

describe("about card status line", () => {
  it.each([
    ["no status", null, null],
    ["a build without the updater key, whatever else it says", status({ updatesEnabled: false }, { phase: "error", message: "x" }), "off"],
    ["a failed check", status({}, { phase: "error", message: "offline" }), "error"],
    ["a release found", status(), "available"],
    ["checked, nothing newer", status({ available: null, lastCheckedAt: "2027-01-01T00:00:00+00:00" }, { phase: "idle" }), "upToDate"],
    ["never checked", status({ available: null }, { phase: "idle" }), null],
  ] as const)("%s", (_name, given, expected) => {
    expect(aboutStatus(given)).toBe(expected);
  });
});

describe("update banner state", () => {
  it.each([
    ["no status", null, null, "hidden"],
    ["a forced update (the dialog shows instead)", status({ forced: true }), null, "hidden"],
    ["nothing available", status({ available: null }), null, "hidden"],
    ["the dismissed version", status(), "0.5.0", "hidden"],
    ["another version than the dismissed one", status(), "0.4.9", "available"],
    ["downloading", status({}, { phase: "downloading", percent: 40 }), null, "downloading"],
    ["ready with blockers", status({ blockers: [{ kind: "renderJobs", count: 1 }] }, { phase: "readyToInstall" }), null, "waiting"],
    ["ready without blockers", status({}, { phase: "readyToInstall" }), null, "ready"],
    ["an error", status({}, { phase: "error", message: "x" }), null, "error"],
    ["checking", status({}, { phase: "checking" }), null, "available"],
  ] as const)("%s: %s", (_name, s, dismissed, expected) => {
    expect(updateBannerState(s, dismissed)).toBe(expected);
  });
});

describe("engine banner state", () => {
  it.each([
    ["a system tab with the engine missing", "preflight", { pellumInstalled: false }, "idle", false, "hidden"],
    ["the settings tab with the engine missing", "settings", { pellumInstalled: false }, "idle", false, "hidden"],
    ["ffmpeg missing", "ref2va", { ffmpegInstalled: false }, "idle", false, "missing"],
    ["an automatic update", "swap", {}, "running", false, "autoUpdating"],
    ["a failed automatic update", "image", {}, "failed", false, "autoFailed"],
    ["an outdated engine", "fl2va", { pellumOutdated: true }, "idle", false, "outdated"],
    ["everything current", "ref2va", {}, "idle", false, "hidden"],
    ["everything current while an install runs", "avatar", {}, "idle", true, "missing"],
  ] as const)("%s: %s", (_name, tab, over, auto, installing, expected) => {
    expect(engineBannerState(tab, sampleEngineStatus(over), auto, installing)).toBe(expected);
  });

  it("without an engine status it is hidden unless an install runs", () => {
    expect(engineBannerState("ref2va", null, "idle", false)).toBe("hidden");
    expect(engineBannerState("ref2va", null, "idle", true)).toBe("missing");
  });
});

describe("updater texts", () => {
  const t = (key: string, values?: Record<string, unknown>) => (values ? `${key}:${JSON.stringify(values)}` : key);

  it("an ffmpeg found on the system path is named in words, never by its raw source", () => {
    const system = sampleEngineStatus({ ffmpegVersion: "system-path", ffmpegSystemVersion: "5.1.6" });
    expect(toolVersionText("system-path", system, t)).toBe('ffmpegSystem.named:{"version":"5.1.6"}');
    expect(toolVersionText("system-path", sampleEngineStatus({ ffmpegSystemVersion: null }), t)).toBe("ffmpegSystem.unnamed");
    expect(toolVersionText("7.1", system, t)).toBe("7.1");
    expect(toolVersionText(null, null, t)).toBe("");
  });

  it("only a missing system ffmpeg with no build offered is left to the package manager", () => {
    expect(onlySystemFfmpegMissing(sampleEngineStatus({ ffmpegInstalled: false, ffmpegInstallable: false }))).toBe(true);
    expect(onlySystemFfmpegMissing(sampleEngineStatus({ ffmpegInstalled: false }))).toBe(false);
    expect(onlySystemFfmpegMissing(sampleEngineStatus({ pellumInstalled: false, ffmpegInstalled: false, ffmpegInstallable: false }))).toBe(
      false,
    );
    expect(onlySystemFfmpegMissing(null)).toBe(false);
  });

  it("blockers read after the waiting title, joined by a middle dot", () => {
    expect(
      blockerLine(
        [
          { kind: "renderJobs", count: 2 },
          { kind: "modelDownloads", count: 1 },
        ],
        t,
      ),
    ).toBe('updater.banner.waitingTitle updater.waiting.renderJobs:{"count":2} · updater.waiting.modelDownloads:{"count":1}');
  });

  it.each([
    [99.6, 100],
    [-3, 0],
    [42.4, 42],
    [Number.NaN, 0],
  ])("a percentage of %s shows %s", (value, shown) => {
    expect(clampPercent(value)).toBe(shown);
  });

  it("notes split at each line break with trailing blanks cut, empty lines kept", () => {
    expect(noteLines("Fixes:  \r\n- one\n\n- two\t")).toEqual(["Fixes:", "- one", "", "- two"]);
  });

  it("the last check shows never, the raw text of an unreadable date, or the local date", () => {
    expect(formatCheckedTime(null, "en", "Never checked")).toBe("Never checked");
    expect(formatCheckedTime("yesterday-ish", "en", "Never")).toBe("yesterday-ish");
    const iso = "2026-12-31T10:20:00Z";
    expect(formatCheckedTime(iso, "en", "Never")).toBe(new Date(iso).toLocaleString("en-US"));
    expect(formatCheckedTime(iso, "th", "Never")).toBe(new Date(iso).toLocaleString("th-TH"));
  });
});
