// The rules of the update banners, the forced-update dialog and the about
// card that need no React.
import { dateTimeText } from "../../lib/format";
import type { AppUpdateStatus, BusyEntry, EngineStatus } from "../../lib/types";
import type { EngineAutoUpdate, TabId } from "../../store/appStore";
import { isCreationTab } from "../shellModel";

export type UpdateBannerState = "hidden" | "downloading" | "waiting" | "ready" | "error" | "available";

export function updateBannerState(status: AppUpdateStatus | null, dismissed: string | null): UpdateBannerState {
  if (!status || status.forced || !status.available || status.available.version === dismissed) return "hidden";
  const { phase } = status.phase;
  if (phase === "downloading") return "downloading";
  if (phase === "readyToInstall") return status.blockers.length > 0 ? "waiting" : "ready";
  if (phase === "error") return "error";
  return "available";
}

export type AboutStatus = "off" | "error" | "available" | "upToDate" | null;

/** What the about card's status line says. */
export function aboutStatus(status: AppUpdateStatus | null): AboutStatus {
  if (!status) return null;
  if (status.updatesEnabled === false) return "off";
  if (status.phase.phase === "error") return "error";
  if (status.available) return "available";
  return status.lastCheckedAt ? "upToDate" : null;
}

type Translate = (key: string, values?: Record<string, unknown>) => string;

/** "Waiting for ...: 2 render job(s) · 1 model download(s)". */
export function blockerLine(blockers: BusyEntry[], t: Translate): string {
  const parts = blockers.map((b) => t(`updater.waiting.${b.kind}`, { count: b.count }));
  return `${t("updater.banner.waitingTitle")} ${parts.join(" · ")}`;
}

/** No managed ffmpeg build is offered, so the system's package is the one to use. */
export const ffmpegFromSystemOnly = (status: EngineStatus) => status.ffmpegInstallable === false;

/** Only ffmpeg is missing and it comes from the system's package manager, not from an install here. */
export const onlySystemFfmpegMissing = (status: EngineStatus | null) =>
  !!status && status.pellumInstalled && !status.ffmpegInstalled && ffmpegFromSystemOnly(status);

/** The installed version in words: an ffmpeg found on the system path is "System ffmpeg 5.1.6". */
export function toolVersionText(version: string | null | undefined, status: EngineStatus | null, t: Translate): string {
  if (version !== "system-path") return version ?? "";
  const system = status?.ffmpegSystemVersion;
  return system ? t("ffmpegSystem.named", { version: system }) : t("ffmpegSystem.unnamed");
}

export type EngineBannerState = "hidden" | "missing" | "autoUpdating" | "autoFailed" | "outdated";

export function engineBannerState(
  tab: TabId,
  status: EngineStatus | null,
  autoUpdate: EngineAutoUpdate,
  installing: boolean,
): EngineBannerState {
  if (!isCreationTab(tab)) return "hidden";
  const state = baseEngineBannerState(status, autoUpdate);
  // An install started from elsewhere still shows its progress here.
  return state === "hidden" && installing ? "missing" : state;
}

function baseEngineBannerState(status: EngineStatus | null, autoUpdate: EngineAutoUpdate): EngineBannerState {
  if (!status) return "hidden";
  if (!status.pellumInstalled || !status.ffmpegInstalled) return "missing";
  if (autoUpdate === "running") return "autoUpdating";
  if (autoUpdate === "failed") return "autoFailed";
  if (status.pellumOutdated || status.ffmpegOutdated) return "outdated";
  return "hidden";
}

/** A percentage rounded and held between 0 and 100. */
export const clampPercent = (value: number | null | undefined) =>
  typeof value === "number" && Number.isFinite(value) ? Math.min(100, Math.max(0, Math.round(value))) : 0;

/** Release notes as lines: split at each line break, trailing white space cut. */
export const noteLines = (notes: string) => notes.split(/\r?\n/).map((line) => line.trimEnd());

export function formatCheckedTime(value: string | null | undefined, lang: string, never: string): string {
  if (!value) return never;
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) return value;
  return dateTimeText(date, lang);
}
