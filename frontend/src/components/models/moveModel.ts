// What the models-folder dialogs say, as text keys with their values: the
// reasons a planned move cannot run, in the order they are told, and how long
// a copy to another file system takes.
import type { RelocationPlan } from "../../lib/types";
import { moveBlocker } from "../../store/slices/relocation";

export interface TextLine {
  key: string;
  values?: Record<string, string | number>;
}

const COPY_BYTES_PER_SEC = 157_286_400; // 150 MiB/s

/** About how long copying the plan's bytes takes. */
export function copyTimeEstimate(bytes: number): TextLine {
  const seconds = bytes > 0 ? Math.ceil(bytes / COPY_BYTES_PER_SEC) : 0;
  const minutes = Math.ceil(seconds / 60);
  if (minutes <= 1) return { key: "modelsMove.lessThanMinute" };
  if (minutes < 60) return { key: "modelsMove.minutes", values: { count: minutes } };
  return { key: "modelsMove.hoursMinutes", values: { hours: Math.floor(minutes / 60), minutes: minutes % 60 } };
}

/**
 * One paragraph per reason the plan cannot run, or none when it can. Only
 * the first kind of blocker is told: a path problem hides busy work, and busy
 * work hides a lack of space. Sizes arrive already written.
 */
export function blockerLines(plan: RelocationPlan, size: (bytes: number) => string): TextLine[] {
  switch (moveBlocker(plan)) {
    case "pathIssue":
      return [{ key: `modelsMove.pathIssue.${plan.pathIssue}` }];
    case "busy":
      return [
        ...plan.busy.map((b) => ({ key: `modelsMove.busy.${b.kind}`, values: { count: b.count } })),
        ...(plan.updating ? [{ key: "modelsMove.updating" }] : []),
        ...(plan.relocating ? [{ key: "modelsMove.relocatingNow" }] : []),
        { key: "modelsMove.waitHint" },
      ];
    case "space":
      return [{ key: "modelsMove.notEnoughSpace", values: { free: size(plan.targetFreeBytes), need: size(plan.bytesToTransfer) } }];
    default:
      return [];
  }
}
