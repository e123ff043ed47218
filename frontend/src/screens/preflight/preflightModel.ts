// The rules of the pre-flight screen that need no React.
import type { DotTone } from "../../components/ui";
import type { EngineStatus, HardwareReport, ReadinessGrade, RenderBudgetRequest } from "../../lib/types";
import type { EngineAutoUpdate } from "../../store/appStore";
import { ffmpegFromSystemOnly } from "../../components/updater/updaterModel";

export function gradeTone(grade: ReadinessGrade | string): DotTone {
  if (grade === "ready") return "ok";
  if (grade === "ready_with_caution") return "warn";
  return "err";
}

export type ToolAction = "install" | "updateTo" | "current" | "system" | "systemMissing";

/**
 * What the tool's button offers. An ffmpeg found only on the system path is offered for installation
 * when the catalogue has a build; without one the system's ffmpeg is the installed one ("system"), and
 * a missing one is for the system's package manager ("systemMissing").
 */
export function toolAction(status: EngineStatus, tool: "pellum" | "ffmpeg"): ToolAction {
  if (tool === "ffmpeg" && ffmpegFromSystemOnly(status)) {
    if (!status.ffmpegInstalled) return "systemMissing";
    if (status.ffmpegVersion === "system-path") return "system";
  }
  const installed = tool === "pellum" ? status.pellumInstalled : status.ffmpegInstalled && status.ffmpegVersion !== "system-path";
  if (!installed) return "install";
  const outdated = tool === "pellum" ? status.pellumOutdated : status.ffmpegOutdated;
  return outdated ? "updateTo" : "current";
}

export const installBusy = (installing: unknown, autoUpdate: EngineAutoUpdate) => installing !== null || autoUpdate === "running";

/** The trial budget check runs with the safe limits; the unsupported tier's zeros fall back to 832 x 480 for 5 s. */
export function guardrailRequest(profile: HardwareReport["safetyProfile"]): RenderBudgetRequest {
  return {
    width: profile.maxSafeWidth || 832,
    height: profile.maxSafeHeight || 480,
    durationSecs: profile.maxSafeSeconds || 5,
    isVideo: true,
    proModeOverride: false,
  };
}

/** "tier_a" reads "Tier A" in the page's words; "unsupported" and unknown tiers by their own words. */
export function tierLabel(tier: string, t: (key: string, values?: Record<string, unknown>) => string): string {
  const letter = /^tier_([a-z])$/.exec(tier);
  if (letter) return t("preflight.tierName", { tier: letter[1]!.toUpperCase() });
  return tier === "unsupported" ? t("preflight.tierUnsupported") : tier.replaceAll("_", " ");
}
