import { describe, expect, it } from "vitest";
import { activeTabs, barColor, engineReady, gpuLabel } from "./shellModel";
import { sampleEngineStatus, sampleJob } from "../test/fakeBackend";
import type { HardwareReport } from "../lib/types";

const hw = (grade: string, gpu: Partial<HardwareReport["gpu"]> = { detected: true, name: "NVIDIA GeForce RTX 4090" }) =>
  ({ grade, gpu }) as HardwareReport;

describe("activity dots", () => {
  it.each([
    ["a ref2va job from the swap screen lights swap, not ref2va", [sampleJob("1", { status: "running", source: "swap" })], ["swap"]],
    ["a studio job lights its mode's tab", [sampleJob("1", { status: "queued", mode: "h3_image" })], ["image"]],
    ["an agent job lights its mode's tab", [sampleJob("1", { status: "queued", mode: "fl2va", source: "mcp" })], ["fl2va"]],
    ["a job without source counts as the studio's", [sampleJob("1", { status: "running", source: null })], ["ref2va"]],
    ["an avatar job lights avatar only", [sampleJob("1", { status: "running", mode: "ref2va", source: "avatar" })], ["avatar"]],
    ["a completed job being upscaled lights upscale", [sampleJob("1", { status: "completed", upscaleState: "queued" })], ["upscale"]],
    ["an upscale file job lights upscale only", [sampleJob("1", { status: "running", source: "upscale", mode: "h3_image" })], ["upscale"]],
    ["finished jobs light nothing", [sampleJob("1", { status: "failed" }), sampleJob("2", { status: "cancelled" })], []],
  ])("%s", (_name, jobs, tabs) => {
    expect([...activeTabs(jobs)].sort()).toEqual([...tabs].sort());
  });
});

describe("frame values", () => {
  it("GPU label drops the GeForce prefix and says No GPU without one", () => {
    expect(gpuLabel(hw("ready"), "No GPU")).toBe("RTX 4090");
    expect(gpuLabel(hw("ready", { detected: false, name: "No NVIDIA GPU detected" }), "No GPU")).toBe("No GPU");
    expect(gpuLabel(null, "ไม่พบ GPU")).toBe("ไม่พบ GPU");
  });

  it("ready needs the engine and a passing grade", () => {
    expect(engineReady(sampleEngineStatus(), hw("ready"))).toBe(true);
    expect(engineReady(sampleEngineStatus(), hw("ready_with_caution"))).toBe(true);
    expect(engineReady(sampleEngineStatus(), hw("needs_driver_update"))).toBe(false);
    expect(engineReady(sampleEngineStatus({ pellumInstalled: false }), hw("ready"))).toBe(false);
    expect(engineReady(null, hw("ready"))).toBe(false);
  });

  it("bars turn to the error colour only above 88 %", () => {
    expect(barColor(88)).toBe("var(--accent)");
    expect(barColor(89)).toBe("var(--status-err)");
  });
});
