// Moving the models folder, and the leftover ("stranded") folder an earlier
// move left behind: its scan, merge and deletion.
import { errorText } from "../../lib/backend";
import { formatBytes } from "../../lib/format";
import type * as T from "../../lib/types";
import { LONG_TOAST_MS, sleep, type SliceContext } from "../sliceContext";

export type MoveBlocker = "pathIssue" | "busy" | "space";

export interface RelocationState {
  relocation: T.ModelsMoveProgress | null;
  pendingMove: T.RelocationPlan | null;
  stranded: T.StrandedFolderEntry | null;
}

export const initialRelocationState: RelocationState = {
  relocation: null,
  pendingMove: null,
  stranded: null,
};

const ACTIVE_MOVE_PHASES: ReadonlySet<string> = new Set(["preparing", "copying", "finishing"]);

/** True while a move or merge of the models folder runs; screens read it as a selector. */
export const moveRunning = (s: Pick<RelocationState, "relocation">) => ACTIVE_MOVE_PHASES.has(s.relocation?.phase ?? "");

/** What forbids a planned move, or null when it may run. */
export function moveBlocker(plan: T.RelocationPlan): MoveBlocker | null {
  if (plan.pathIssue) return "pathIssue";
  if (plan.busy.length > 0 || plan.updating || plan.relocating) return "busy";
  if (!plan.enoughSpace) return "space";
  return null;
}

/** Text key of a move outcome; a merge's keys are "modelsMove.merge" + the capitalised name. */
export function moveTextKey(op: "move" | "merge", key: string): string {
  return op === "merge" ? `modelsMove.merge${key[0].toUpperCase()}${key.slice(1)}` : `modelsMove.${key}`;
}

export interface RelocationSliceDeps {
  /** A finished move changes what the models and hardware reads answer. */
  refreshModels: () => Promise<void>;
  refreshHardware: () => Promise<void>;
}

export function createRelocationSlice({ api, t, get, set, inShell, setToast, showFailure }: SliceContext, deps: RelocationSliceDeps) {
  let strandedScan = 0;

  const isRelocating = () => {
    const phase = get().relocation?.phase;
    return phase !== undefined && ACTIVE_MOVE_PHASES.has(phase);
  };

  async function refreshStranded(): Promise<void> {
    if (!inShell() || isRelocating()) return;
    const scan = ++strandedScan;
    const stranded = await api.scanStrandedModels().catch(() => null);
    if (scan === strandedScan) set({ stranded });
  }

  function setRelocationProgress(p: T.ModelsMoveProgress): void {
    set({ relocation: p });
    const key = (name: string) => moveTextKey(p.op, name);
    switch (p.phase) {
      case "done":
        if (p.error) setToast(t(key("doneWithWarning"), { error: p.error }), LONG_TOAST_MS);
        else if (p.filesTotal > 0) setToast(t(key("done")));
        void (async () => {
          if (!inShell()) return;
          try {
            set({ settings: await api.getSettings() });
          } catch {
            // the settings keep their last value
          }
          await Promise.allSettled([deps.refreshModels(), deps.refreshHardware()]);
        })();
        break;
      case "failed":
        setToast(t(key("failed"), { error: p.error ?? "" }), LONG_TOAST_MS);
        break;
      case "cancelled":
        if (p.error) setToast(t(key("cancelledWithError"), { error: p.error }), LONG_TOAST_MS);
        else setToast(t(key("cancelled")));
        break;
      default:
        break;
    }
  }

  async function runRelocation(op: "move" | "merge", run: () => Promise<unknown>): Promise<void> {
    set({
      relocation: { op, phase: "preparing", currentFile: null, bytesDone: 0, bytesTotal: 0, filesDone: 0, filesTotal: 0, error: null },
    });
    let error: string | null = null;
    try {
      await run();
    } catch (err) {
      error = errorText(err);
    }
    await sleep(800);
    const current = get().relocation;
    if (!current || !ACTIVE_MOVE_PHASES.has(current.phase)) return;
    const phase = error === null ? "done" : error.toLowerCase().startsWith("cancelled") ? "cancelled" : "failed";
    setRelocationProgress({ ...current, phase, error });
  }

  async function requestModelsMove(dir: string): Promise<void> {
    if (!inShell()) return;
    if (isRelocating()) {
      setToast(t("modelsMove.alreadyRunning"));
      return;
    }
    let plan: T.RelocationPlan;
    try {
      plan = await api.planModelsMove(dir);
    } catch (err) {
      showFailure(err, LONG_TOAST_MS);
      return;
    }
    if (isRelocating()) return;
    set({ pendingMove: plan });
    if (plan.nothingToMove && moveBlocker(plan) === null) await confirmModelsMove();
  }

  async function confirmModelsMove(): Promise<void> {
    const plan = get().pendingMove;
    if (!inShell() || !plan || moveBlocker(plan) !== null || isRelocating()) return;
    set({ pendingMove: null });
    await runRelocation("move", () => api.moveModelsDir(plan.targetDir));
  }

  async function cancelRelocation(): Promise<void> {
    if (!inShell()) return;
    try {
      await api.cancelModelsRelocation();
    } catch (err) {
      showFailure(err);
    }
  }

  /** True when the leftover folder may be acted on now; says why not while a move runs. */
  function strandedActionAllowed(): boolean {
    if (!inShell() || !get().stranded) return false;
    if (isRelocating()) {
      setToast(t("modelsMove.alreadyRunning"));
      return false;
    }
    return true;
  }

  async function mergeStranded(): Promise<void> {
    if (!strandedActionAllowed()) return;
    await runRelocation("merge", () => api.mergeStrandedModels());
  }

  async function deleteStranded(): Promise<void> {
    if (!strandedActionAllowed()) return;
    try {
      const freed = await api.deleteStrandedModels();
      setToast(t("modelsMove.strandedDeleted", { size: formatBytes(freed) }));
    } catch (err) {
      setToast(t("modelsMove.strandedDeleteFailed", { error: errorText(err) }), LONG_TOAST_MS);
    }
    await deps.refreshModels().catch(() => {});
  }

  return {
    dismissModelsMove: () => set({ pendingMove: null }),
    isRelocating,
    refreshStranded,
    setRelocationProgress,
    requestModelsMove,
    confirmModelsMove,
    cancelRelocation,
    mergeStranded,
    deleteStranded,
  };
}
