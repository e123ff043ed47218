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
  // a: 100 MiB, b: 300 MiB in the catalogue; c (50 MiB) is installed and counts whole.
  const f = feature(file("a", 100), file("b", 300), file("c", 50, true));
  it.each<[string, DownloadProgress[], boolean, number]>([
    ["nothing started", [], false, 50 / 4.5],
    ["one of two in flight", [task("a", "downloading", 50 * MIB, 100 * MIB)], false, 100 / 4.5],
    ["both in flight, sizes known", [task("a", "downloading", 50 * MIB, 100 * MIB), task("b", "queued", 0, 300 * MIB)], true, 100 / 4.5],
    // b's download does not know its size yet: its catalogue size stands in.
    ["a size still unknown", [task("a", "verifying", 100 * MIB, 100 * MIB), task("b", "downloading", 30 * MIB, 0)], true, 180 / 4.5],
    ["a completed one counts whole", [task("a", "completed", 0, 100 * MIB), task("b", "downloading", 0, 300 * MIB)], true, 150 / 4.5],
    // more bytes than the size (a server that sent extra) counts as the size.
    ["bytes above size", [task("a", "downloading", 500 * MIB, 100 * MIB), task("b", "completed", 0, 300 * MIB)], true, 100],
    ["one paused", [task("a", "paused", 90 * MIB, 100 * MIB), task("b", "downloading", 0, 300 * MIB)], false, 50 / 4.5],
    ["one failed", [task("a", "failed", 90 * MIB, 100 * MIB), task("b", "downloading", 0, 300 * MIB)], false, 50 / 4.5],
  ])("%s", (_name, tasks, busy, percent) => {
    const p = featureProgress(f, tasksOf(...tasks));
    expect(p.busy).toBe(busy);
    expect(p.percent).toBeCloseTo(percent, 5);
  });

  it("a feature with nothing missing is not busy and reads 100 %", () => {
    expect(featureProgress(feature(file("c", 50, true)), {})).toEqual({ busy: false, percent: 100 });
  });

  it("never falls while five files download one after another and turn installed", () => {
    const sizes = [40, 10, 200, 5, 80];
    const seen: number[] = [];
    for (let done = 0; done <= sizes.length; done++) {
      for (const share of [0, 0.5, 1]) {
        // Files before `done` are installed (the overview was re-read); file `done` is under way.
        const models = sizes.map((mb, i) => file(`f${i}`, mb, i < done));
        const tasks = sizes.map((mb, i) =>
          i < done
            ? task(`f${i}`, "completed", 0, mb * MIB)
            : task(`f${i}`, i === done ? "downloading" : "queued", i === done ? share * mb * MIB : 0, mb * MIB),
        );
        seen.push(featureProgress(feature(...models), tasksOf(...tasks)).percent);
      }
    }
    expect(seen).toEqual([...seen].sort((x, y) => x - y));
    expect(seen.at(-1)).toBe(100);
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
