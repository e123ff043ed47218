import { describe, expect, it } from "vitest";
import type { DownloadProgress, DownloadState, FeatureReadiness, ModelEntryStatus } from "../../lib/types";
import i18n from "../../i18n";
import { sampleDownload } from "../../test/fakeBackend";
import { activeDownloads, downloadStatusLine, etaText, featureProgress } from "./modelsModel";

const MIB = 1_048_576;
const en = i18n.getFixedT("en");

const file = (filename: string, approxSizeMb: number, installed = false): ModelEntryStatus => ({
  id: filename,
  displayName: filename,
  subfolder: "diffusion_models",
  filename,
  hfRepo: "org/repo",
  approxSizeMb,
  installed,
  installedBytes: installed ? approxSizeMb * MIB : 0,
  partialBytes: 0,
});

const feature = (...models: ModelEntryStatus[]): FeatureReadiness => ({
  featureKey: "upscale",
  ready: models.every((m) => m.installed),
  missingCount: models.filter((m) => !m.installed).length,
  missingApproxMb: 0,
  hasEnoughDiskSpace: true,
  models,
});

const task = (filename: string, state: DownloadState, downloadedBytes: number, totalBytes: number) =>
  sampleDownload(filename, { state, downloadedBytes, totalBytes });

const tasksOf = (...list: DownloadProgress[]) => Object.fromEntries(list.map((t) => [t.filename, t]));

describe("feature progress", () => {
  // a: 100 MiB, b: 300 MiB in the catalogue; c is installed and never counts.
  const f = feature(file("a", 100), file("b", 300), file("c", 50, true));
  it.each<[string, DownloadProgress[], boolean, number]>([
    ["nothing started", [], false, 0],
    ["one of two in flight", [task("a", "downloading", 50 * MIB, 100 * MIB)], false, 12.5],
    ["both in flight, sizes known", [task("a", "downloading", 50 * MIB, 100 * MIB), task("b", "queued", 0, 300 * MIB)], true, 12.5],
    // b's download does not know its size yet: its catalogue size stands in.
    ["a size still unknown", [task("a", "verifying", 100 * MIB, 100 * MIB), task("b", "downloading", 30 * MIB, 0)], true, 32.5],
    ["a completed one counts whole", [task("a", "completed", 0, 100 * MIB), task("b", "downloading", 0, 300 * MIB)], true, 25],
    // more bytes than the size (a server that sent extra) counts as the size.
    ["bytes above size", [task("a", "downloading", 500 * MIB, 100 * MIB), task("b", "completed", 0, 300 * MIB)], true, 100],
    ["one paused", [task("a", "paused", 90 * MIB, 100 * MIB), task("b", "downloading", 0, 300 * MIB)], false, 0],
    ["one failed", [task("a", "failed", 90 * MIB, 100 * MIB), task("b", "downloading", 0, 300 * MIB)], false, 0],
  ])("%s", (_name, tasks, busy, percent) => {
    const p = featureProgress(f, tasksOf(...tasks));
    expect(p.busy).toBe(busy);
    expect(p.percent).toBeCloseTo(percent, 5);
  });

  it("a feature with nothing missing is not busy and reads 0 %", () => {
    expect(featureProgress(feature(file("c", 50, true)), {})).toEqual({ busy: false, percent: 0 });
  });
});

describe("download texts", () => {
  it.each<[number | null, string]>([
    [null, "--"],
    [Number.NaN, "--"],
    [-1, "--"],
    [0, "0s"],
    [59.4, "59s"],
    [59.6, "1m 0s"],
    [185, "3m 5s"],
    [3599, "59m 59s"],
    [3600, "1h 0m"],
    [4335, "1h 12m"],
  ])("ETA of %s s reads %s", (secs, text) => {
    expect(etaText(secs)).toBe(text);
  });

  it("the status line carries speed and ETA only while downloading, and the total only when known", () => {
    expect(
      downloadStatusLine(
        sampleDownload("a", {
          state: "downloading",
          speedMbps: 42.345,
          etaSecs: 185,
          downloadedBytes: 512 * MIB,
          totalBytes: 2048 * MIB,
          percent: 25,
        }),
        en,
      ),
    ).toBe("DOWNLOADING • 42.3 MB/s • ETA 3m 5s • 512.0 MB / 2.00 GB (25.0%)");
    expect(downloadStatusLine(sampleDownload("a", { state: "paused", downloadedBytes: 1024, totalBytes: 0, percent: 0 }), en)).toBe(
      "PAUSED • 1.0 KB (0.0%)",
    );
  });

  it("the active list keeps paused and failed downloads and drops finished ones", () => {
    const states: DownloadState[] = ["queued", "downloading", "verifying", "paused", "completed", "failed", "cancelled"];
    const list = activeDownloads(tasksOf(...states.map((s) => task(s, s, 0, 1))));
    expect(list.map((t) => t.state)).toEqual(["queued", "downloading", "verifying", "paused", "failed"]);
  });
});
