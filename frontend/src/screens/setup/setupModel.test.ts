import { describe, expect, it } from "vitest";
import { sampleOverview, sampleSettings } from "../../test/fakeBackend";
import type { DriveInfo, FeatureReadiness, ModelEntryStatus, StorageChoices } from "../../lib/types";
import { defaultDirsForDrive, driveOf, missingFeatureBytes, pickBestDrive, sameDir, suggestStorage } from "./setupModel";

const GB = 1024 ** 3;
const drive = (mount: string, freeGb: number, isSystem = false): DriveInfo => ({
  mount,
  label: "",
  totalBytes: 2000 * GB,
  freeBytes: freeGb * GB,
  isSystem,
});
const choices = (drives: DriveInfo[]): StorageChoices => ({
  drives,
  defaultModelsDir: "/home/u/.local/share/zorvane-ai-studio/models",
  defaultOutputsDir: "/home/u/Videos/Zorvane",
});
const file = (filename: string, mb: number, installed = false) => ({ filename, approxSizeMb: mb, installed }) as ModelEntryStatus;
const feature = (featureKey: string, models: ModelEntryStatus[]) => ({ featureKey, models }) as FeatureReadiness;

describe("mode sizes", () => {
  const features = [
    feature("h3_image", [file("dit.safetensors", 1024), file("vae.safetensors", 512, true)]),
    feature("fl2va", [file("dit.safetensors", 1024), file("audio.safetensors", 256)]),
    feature("agent_only", [file("other.safetensors", 9999)]),
  ];
  it("counts each file once, and installed files only when asked", () => {
    expect(missingFeatureBytes(features, ["h3_image", "fl2va"], true)).toBe((1024 + 512 + 256) * 1024 ** 2);
    expect(missingFeatureBytes(features, ["h3_image", "fl2va"], false)).toBe((1024 + 256) * 1024 ** 2);
    expect(missingFeatureBytes(features, [], false)).toBe(0);
  });
});

describe("folders on Linux", () => {
  it.each([
    ["/mnt/data//AI/models/", "/mnt/data/AI/models", true],
    [" /mnt/data/models ", "/mnt/data/models", true],
    ["/mnt/Data/models", "/mnt/data/models", false],
    ["/", "//", true],
    ["/mnt/data/models", "/mnt/data/models2", false],
  ])("%j and %j are the same folder: %s", (a, b, same) => {
    expect(sameDir(a, b)).toBe(same);
  });

  it("a drive other than the system drive gets <mount>/Zorvane/models and outputs", () => {
    const c = choices([drive("/", 100, true), drive("/mnt/data/", 900)]);
    expect(defaultDirsForDrive(c.drives[1], c)).toEqual({ modelsDir: "/mnt/data/Zorvane/models", outputsDir: "/mnt/data/Zorvane/outputs" });
    expect(defaultDirsForDrive(c.drives[0], c)).toEqual({ modelsDir: c.defaultModelsDir, outputsDir: c.defaultOutputsDir });
  });

  it("a folder lies on the deepest mount above it, whole components only", () => {
    const drives = [drive("/", 100, true), drive("/mnt/data", 900), drive("/mnt/data2", 900)];
    expect(driveOf(drives, "/mnt/data/Zorvane/models")?.mount).toBe("/mnt/data");
    expect(driveOf(drives, "/mnt/data2/x")?.mount).toBe("/mnt/data2");
    expect(driveOf(drives, "/home/u/models")?.mount).toBe("/");
    expect(driveOf([drive("/mnt/data", 1)], "relative/path")).toBeNull();
  });
});

describe("drive suggestion", () => {
  it.each([
    ["the roomiest other drive when it holds enough", [drive("/", 500, true), drive("/mnt/a", 200), drive("/mnt/b", 300)], 250, "/mnt/b"],
    ["the system drive when no other drive holds enough and it has more room", [drive("/", 500, true), drive("/mnt/a", 100)], 250, "/"],
    ["the first listed at equal room", [drive("/", 100, true), drive("/mnt/a", 100)], 250, "/"],
    ["the roomiest overall, even a small other drive", [drive("/", 50, true), drive("/mnt/a", 100)], 250, "/mnt/a"],
  ])("%s", (_name, drives, neededGb, mount) => {
    expect(pickBestDrive(drives, neededGb * GB)?.mount).toBe(mount);
  });

  it("keeps the current folders when model files are already there, or there is no drive", () => {
    const settings = sampleSettings({ modelsDir: "/home/u/models", outputsDir: "/home/u/out" });
    const withFiles = sampleOverview();
    withFiles.storage.totalManagedBytes = 5 * GB;
    withFiles.storage.pellumCacheBytes = 1 * GB;
    const current = { modelsDir: "/home/u/models", outputsDir: "/home/u/out" };
    expect(suggestStorage(choices([drive("/", 10, true), drive("/mnt/a", 900)]), withFiles, settings)).toEqual(current);
    expect(suggestStorage(choices([]), sampleOverview(), settings)).toEqual(current);
    // Only the engine's cache is there: a fresh suggestion.
    const cacheOnly = sampleOverview();
    cacheOnly.storage.totalManagedBytes = cacheOnly.storage.pellumCacheBytes = 2 * GB;
    expect(suggestStorage(choices([drive("/", 10, true), drive("/mnt/a", 900)]), cacheOnly, settings).modelsDir).toBe(
      "/mnt/a/Zorvane/models",
    );
  });
});
