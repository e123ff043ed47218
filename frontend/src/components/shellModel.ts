// Values the application frame derives from the store.
import type { EngineStatus, HardwareReport, RenderJobRecord } from "../lib/types";
import type { TabId } from "../store/appStore";

export type CreationTab = "ref2va" | "fl2va" | "image" | "upscale" | "avatar" | "swap";
export type SystemTab = "models" | "preflight" | "agent" | "settings";

export const CREATION_TABS: readonly CreationTab[] = ["ref2va", "fl2va", "image", "upscale", "avatar", "swap"];
export const SYSTEM_TABS: readonly SystemTab[] = ["models", "preflight", "agent", "settings"];

export const isCreationTab = (tab: TabId): tab is CreationTab => (CREATION_TABS as readonly string[]).includes(tab);

/** The engine is installed and the hardware check passed (with or without guardrails). */
export function engineReady(engine: EngineStatus | null, hardware: HardwareReport | null): boolean {
  return !!engine?.pellumInstalled && (hardware?.grade === "ready" || hardware?.grade === "ready_with_caution");
}

/** The GPU's name without "NVIDIA GeForce ", or `noGpu` (the text of `topbar.noGpu`) without one. */
export function gpuLabel(hardware: HardwareReport | null, noGpu: string): string {
  if (!hardware?.gpu?.detected) return noGpu;
  return hardware.gpu.name.replace("NVIDIA GeForce ", "");
}

const MODE_TABS: Record<string, CreationTab> = { ref2va: "ref2va", fl2va: "fl2va", h3_image: "image" };
const OWN_SOURCES = new Set(["avatar", "swap", "upscale"]);

/** Creation tabs with work waiting or running: each screen's jobs are told apart by their source. */
export function activeTabs(jobs: readonly RenderJobRecord[]): Set<CreationTab> {
  const tabs = new Set<CreationTab>();
  for (const job of jobs) {
    const active = job.status === "queued" || job.status === "running";
    const source = job.source ?? "";
    if (job.upscaleState || (active && source === "upscale")) tabs.add("upscale");
    if (!active) continue;
    if (source === "avatar" || source === "swap") tabs.add(source);
    else if (!OWN_SOURCES.has(source) && MODE_TABS[job.mode]) tabs.add(MODE_TABS[job.mode]);
  }
  return tabs;
}

/** Colour of a usage bar: the error colour above 88 %, else the given one. */
export function barColor(percent: number, normal = "var(--accent)", high = "var(--status-err)"): string {
  return percent > 88 ? high : normal;
}

export const HOT_GPU_C = 82;
