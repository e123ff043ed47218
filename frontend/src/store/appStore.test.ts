import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createAppStore, moveBlocker, moveTextKey } from "./appStore";
import {
  deferred,
  fakeBackend,
  sampleDownload,
  sampleEngineStatus,
  sampleJob,
  samplePlan,
  sampleSettings,
  sampleTelemetry,
  type FakeBackend,
} from "../test/fakeBackend";
import type { ModelsMoveProgress } from "../lib/types";

// Texts are shown as "key" or "key {values}" so the tests see which key was used.
const t = (key: string, values?: Record<string, unknown>) => (values ? `${key} ${JSON.stringify(values)}` : key);

let api: FakeBackend;
let store: ReturnType<typeof createAppStore>;
// The page's language as the store sees it.
let shown = "th";
const pageLanguage = { current: () => shown, change: vi.fn(async (code: string) => (shown = code)) };
const make = (inShell = true) => {
  api = fakeBackend(inShell);
  shown = "th";
  store = createAppStore(api, t, pageLanguage);
  return store;
};
const state = () => store.getState();
const actions = () => store.actions;

beforeEach(() => {
  vi.useFakeTimers();
  make();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("job events", () => {
  it("puts an unknown job first and keeps a known job in its place", () => {
    store.setState({ renderJobs: [sampleJob("a"), sampleJob("b")] });
    actions().upsertRenderJob(sampleJob("c"));
    actions().upsertRenderJob(sampleJob("b", { status: "failed" }));
    expect(state().renderJobs.map((j) => [j.id, j.status])).toEqual([
      ["c", "completed"],
      ["a", "completed"],
      ["b", "failed"],
    ]);
  });

  const queued = sampleJob("j", { status: "queued", stage: "queued", progressPercent: 0 });
  const running = sampleJob("j", { status: "running", stage: "denoise", progressPercent: 40 });
  const done = sampleJob("j", { outputPath: "/out/a.mp4" });
  const upQueued = { ...done, upscaleState: "queued" as const };
  const upRunning = { ...done, upscaleState: "running" as const };
  const upFailed = { ...done, upscaleError: "oom" };
  const upDone = { ...done, upscaleSourcePath: "/out/a.mp4", outputPath: "/out/a-x2.mp4" };
  it.each([
    ["a late submit answer after the running event", running, queued, "answer", running],
    ["a late upscale answer after the running event", upRunning, upQueued, "answer", upRunning],
    [
      "a late upscale-job answer after its running event",
      sampleJob("j", { status: "running", stage: "upscale" }),
      queued,
      "answer",
      "kept",
    ],
    ["a listing taken before the job finished", done, running, "list", done],
    ["an upscale answer for a result the page holds", done, upQueued, "answer", upQueued],
    ["an event that goes back", upRunning, upQueued, "event", upRunning],
    ["an event with the upscale's outcome", upRunning, upFailed, "event", upFailed],
    ["an event with a finished upscale", upRunning, upDone, "event", upDone],
    ["a failed upscale asked again", upFailed, upQueued, "event", upQueued],
    ["an answer of equal standing", running, { ...running, progressPercent: 10 }, "answer", running],
    ["a progress event", running, { ...running, progressPercent: 60 }, "event", { ...running, progressPercent: 60 }],
  ])("%s keeps the newer record", async (_name, held, incoming, road, expected) => {
    store.setState({ renderJobs: [sampleJob("x"), held] });
    if (road === "event") actions().upsertRenderJob(incoming);
    else if (road === "answer") actions().upsertAnsweredJob(incoming);
    else {
      api.listRenderJobs.mockResolvedValue([incoming, sampleJob("x")]);
      await actions().refreshStudioData();
    }
    const kept = state().renderJobs.find((j) => j.id === "j");
    expect(kept).toEqual(expected === "kept" ? held : expected);
  });

  it("keeps the last 300 log lines and treats a preview message as a preview only", () => {
    for (let i = 1; i <= 301; i++) actions().appendJobLog({ jobId: "j", line: `line ${i}`, preview: null });
    const lines = state().jobLogs.j;
    expect(lines).toHaveLength(300);
    expect(lines[0]).toBe("line 2");
    expect(lines[299]).toBe("line 301");
    const preview = { width: 2, height: 1, rgbBase64: "AAAAAAAA" };
    actions().appendJobLog({ jobId: "j", line: "frame", preview });
    expect(state().jobLogs.j).toBe(lines);
    expect(state().jobPreviews.j).toBe(preview);
  });
});

describe("toasts", () => {
  it("a newer toast is not cut short by an older toast's timer", () => {
    actions().setToast("first");
    vi.advanceTimersByTime(2000);
    actions().setToast("second");
    vi.advanceTimersByTime(1600);
    expect(state().toast).toBe("second");
    vi.advanceTimersByTime(1800);
    expect(state().toast).toBe("second");
    vi.advanceTimersByTime(100);
    expect(state().toast).toBeNull();
  });

  it("honours a custom time and hides on null", () => {
    actions().setToast("long", 10_000);
    vi.advanceTimersByTime(9_999);
    expect(state().toast).toBe("long");
    actions().setToast(null);
    expect(state().toast).toBeNull();
  });
});

describe("settings", () => {
  it("saving sends the current models folder, never an edited one, then refreshes", async () => {
    store.setState({ settings: sampleSettings({ modelsDir: "/current" }) });
    await actions().saveSettings(sampleSettings({ modelsDir: "/edited", outputsDir: "/renders" }));
    expect(api.updateSettings).toHaveBeenCalledWith(expect.objectContaining({ modelsDir: "/current", outputsDir: "/renders" }));
    expect(state().settings?.outputsDir).toBe("/renders");
    expect(api.runHardwareCheck).toHaveBeenCalled();
    expect(api.getModelsOverview).toHaveBeenCalled();
  });

  it("outside the shell saving only stores the record", async () => {
    make(false);
    await actions().saveSettings(sampleSettings({ outputsDir: "/renders" }));
    expect(state().settings?.outputsDir).toBe("/renders");
    expect(api.updateSettings).not.toHaveBeenCalled();
  });

  it("the switch saves the language at once; a refused save switches the page back", async () => {
    store.setState({ settings: sampleSettings({ language: "th" }) });
    await actions().chooseLanguage("en");
    expect(shown).toBe("en");
    expect(api.updateSettings).toHaveBeenLastCalledWith(expect.objectContaining({ language: "en" }));
    expect(state().settings?.language).toBe("en");
    api.updateSettings.mockRejectedValueOnce(new Error("disk full"));
    await actions().chooseLanguage("th");
    expect(shown).toBe("en");
    expect(state().settings?.language).toBe("en");
    expect(state().toast).toBe("disk full");
  });

  it("finishing the wizard saves the language it shows", async () => {
    store.setState({ settings: sampleSettings({ language: "th", setupCompleted: false }) });
    shown = "en";
    await actions().completeSetup();
    expect(api.updateSettings).toHaveBeenLastCalledWith(expect.objectContaining({ language: "en", setupCompleted: true }));
  });

  it("a failed setup completion returns to the tab it left and shows the error", async () => {
    store.setState({ settings: sampleSettings({ setupCompleted: false }), activeTab: "preflight" });
    api.updateSettings.mockRejectedValueOnce(new Error("disk full"));
    await actions().completeSetup();
    expect(state().activeTab).toBe("preflight");
    expect(state().toast).toBe("disk full");
    api.updateSettings.mockImplementation(async (s) => s);
    await actions().completeSetup();
    expect(state().activeTab).toBe("ref2va");
    expect(state().settings?.setupCompleted).toBe(true);
  });
});

describe("deleting a job", () => {
  it("removes it at once and calls the command 80 ms later", async () => {
    store.setState({ renderJobs: [sampleJob("a"), sampleJob("b")] });
    api.deleteRenderJob.mockResolvedValue([sampleJob("a")]);
    const done = actions().deleteRenderJob("b");
    expect(state().renderJobs.map((j) => j.id)).toEqual(["a"]);
    await vi.advanceTimersByTimeAsync(79);
    expect(api.deleteRenderJob).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(api.deleteRenderJob).toHaveBeenCalledWith("b");
  });

  it("a failure restores the exact list shown before and toasts the error", async () => {
    const before = [sampleJob("a"), sampleJob("b"), sampleJob("c")];
    store.setState({ renderJobs: before });
    api.deleteRenderJob.mockRejectedValue(new Error("This item is being upscaled. Wait for it to finish first."));
    const done = actions().deleteRenderJob("b");
    await vi.advanceTimersByTimeAsync(80);
    await done;
    expect(state().renderJobs).toBe(before);
    expect(state().toast).toBe("This item is being upscaled. Wait for it to finish first.");
  });
});

describe("submitting", () => {
  it("upserts the new job, or toasts the refusal and answers null", async () => {
    const input = {} as never;
    await expect(actions().submitRender(input)).resolves.toMatchObject({ id: "new" });
    expect(state().renderJobs[0].id).toBe("new");
    api.submitRenderJob.mockRejectedValueOnce("Prompt cannot be empty");
    await expect(actions().submitRender(input)).resolves.toBeNull();
    expect(state().toast).toBe("Prompt cannot be empty");
  });
});

describe("downloads", () => {
  it("a completed download starts a models refresh; progress events do not", async () => {
    actions().upsertDownloadTask(sampleDownload("a.safetensors"));
    await vi.advanceTimersByTimeAsync(0);
    expect(api.getModelsOverview).not.toHaveBeenCalled();
    actions().upsertDownloadTask(sampleDownload("a.safetensors", { state: "completed" }));
    expect(state().downloadTasks["a.safetensors"].state).toBe("completed");
    await vi.advanceTimersByTimeAsync(0);
    expect(api.getModelsOverview).toHaveBeenCalledTimes(1);
  });

  it("feature downloads use the store's quantisation and merge by file name", async () => {
    store.setState({ quantOverride: "nvfp4", downloadTasks: { "old.bin": sampleDownload("old.bin") } });
    api.downloadFeatureModels.mockResolvedValue([sampleDownload("new.bin")]);
    await expect(actions().downloadFeatureModels("fl2va")).resolves.toBe(true);
    expect(api.downloadFeatureModels).toHaveBeenCalledWith("fl2va", "nvfp4");
    expect(Object.keys(state().downloadTasks).sort()).toEqual(["new.bin", "old.bin"]);
    api.downloadFeatureModels.mockRejectedValue(new Error("Zorvane is moving the model files, so new work is paused."));
    await expect(actions().downloadFeatureModels("fl2va")).resolves.toBe(false);
    expect(state().toast).toBe("Zorvane is moving the model files, so new work is paused.");
  });

  it("a models refresh replaces the whole download map and then scans for leftovers", async () => {
    store.setState({ downloadTasks: { "gone.bin": sampleDownload("gone.bin") } });
    api.listModelDownloads.mockResolvedValue([sampleDownload("x.bin")]);
    api.scanStrandedModels.mockResolvedValue({ dir: "/old", files: 2, totalBytes: 5, duplicateBytes: 0, conflicts: [], mergeable: true });
    await actions().refreshModels();
    expect(Object.keys(state().downloadTasks)).toEqual(["x.bin"]);
    expect(state().loadingModels).toBe(false);
    expect(state().stranded?.dir).toBe("/old");
  });

  it("a failed models read clears the loading flag, propagates and skips the scan", async () => {
    api.listLocalLoras.mockRejectedValue(new Error("nope"));
    await expect(actions().refreshModels()).rejects.toThrow("nope");
    expect(state().loadingModels).toBe(false);
    expect(api.scanStrandedModels).not.toHaveBeenCalled();
  });
});

describe("leftover scan", () => {
  it("keeps only the answer of the latest scan", async () => {
    const first = deferred<null | { dir: string }>();
    const second = deferred<null | { dir: string }>();
    api.scanStrandedModels.mockReturnValueOnce(first.promise as never).mockReturnValueOnce(second.promise as never);
    const a = actions().refreshStranded();
    const b = actions().refreshStranded();
    second.resolve({ dir: "/new" });
    await b;
    first.resolve({ dir: "/stale" });
    await a;
    expect(state().stranded).toEqual({ dir: "/new" });
  });

  it("does not scan while a move runs; a failed scan counts as none", async () => {
    store.setState({ relocation: { op: "move", phase: "copying" } as ModelsMoveProgress });
    await actions().refreshStranded();
    expect(api.scanStrandedModels).not.toHaveBeenCalled();
    store.setState({ relocation: null, stranded: { dir: "/x" } as never });
    api.scanStrandedModels.mockRejectedValue(new Error("x"));
    await actions().refreshStranded();
    expect(state().stranded).toBeNull();
  });
});

describe("LoRA import", () => {
  it("refuses a name already installed, compared without case", async () => {
    store.setState({ loras: [{ filename: "Style.safetensors", path: "/m/loras/Style.safetensors", sizeBytes: 1 }] });
    api.pickLoraFile.mockResolvedValue("C:\\dl\\style.SAFETENSORS");
    await actions().importLora();
    expect(api.importLocalLora).not.toHaveBeenCalled();
    expect(state().toast).toBe('models.loraExists {"name":"style.SAFETENSORS"}');
  });

  it("imports, announces the file and refreshes; a failure is a toast", async () => {
    api.pickLoraFile.mockResolvedValue("/home/u/dl/new.safetensors");
    await actions().importLora();
    expect(state().toast).toBe(`models.loraImported ${JSON.stringify({ name: "new.safetensors" })}`);
    expect(api.getModelsOverview).toHaveBeenCalled();
    expect(state().importingLora).toBe(false);
    api.importLocalLora.mockRejectedValue(new Error("A LoRA with that name already exists"));
    await actions().importLora();
    expect(state().toast).toBe("A LoRA with that name already exists");
    expect(state().importingLora).toBe(false);
  });

  it("does nothing on cancel or while an import runs", async () => {
    await actions().importLora();
    store.setState({ importingLora: true });
    api.pickLoraFile.mockResolvedValue("/a.safetensors");
    await actions().importLora();
    expect(api.pickLoraFile).toHaveBeenCalledTimes(1);
    expect(api.importLocalLora).not.toHaveBeenCalled();
  });
});

describe("engine installs", () => {
  it("toasts the outcome with the engine key and clears the install state", async () => {
    store.setState({ engineProgress: { engine: "pellum" } as never, lastEngineError: "old" });
    const pending = deferred<ReturnType<typeof sampleEngineStatus>>();
    api.installManagedEngine.mockReturnValueOnce(pending.promise);
    const run = actions().installEngine("pellum");
    expect(state()).toMatchObject({ installingEngine: "pellum", engineProgress: null, lastEngineError: null });
    pending.resolve(sampleEngineStatus());
    await expect(run).resolves.toBe(true);
    expect(state().toast).toBe('preflight.engineInstalled {"engine":"pellum"}');
    // The toast says what to do in the page's words; the back end's text is kept for the screens' details.
    api.installManagedEngine.mockRejectedValueOnce(new Error("Invalid zip archive: bad header"));
    await expect(actions().installEngine("ffmpeg")).resolves.toBe(false);
    expect(state().lastEngineError).toBe("Invalid zip archive: bad header");
    expect(state().toast).toBe('preflight.engineInstallFailed {"engine":"ffmpeg","error":"errors.retry"}');
    api.installManagedEngine.mockRejectedValueOnce(new Error("Download request failed for pellum: Could not resolve host: github.com"));
    await actions().installEngine("pellum");
    expect(state().toast).toBe('preflight.engineInstallFailed {"engine":"pellum","error":"errors.offline"}');
    expect(state()).toMatchObject({ installingEngine: null, engineProgress: null });
  });

  it("a successful install clears a failed automatic update once nothing is outdated", async () => {
    store.setState({ engineAutoUpdate: "failed", engineAutoUpdateTarget: "0.5.21" });
    api.installManagedEngine.mockResolvedValueOnce(sampleEngineStatus({ ffmpegOutdated: true }));
    await actions().installEngine("pellum");
    expect(state().engineAutoUpdate).toBe("failed");
    await actions().installEngine("ffmpeg");
    expect(state()).toMatchObject({ engineAutoUpdate: "idle", engineAutoUpdateTarget: null });
  });

  it("installs the engine, then ffmpeg as that install left it, stopping at a failure", async () => {
    api.getEngineStatus.mockResolvedValue(sampleEngineStatus({ pellumInstalled: false, ffmpegInstalled: false }));
    api.installManagedEngine.mockResolvedValueOnce(sampleEngineStatus({ ffmpegInstalled: false }));
    api.installManagedEngine.mockRejectedValueOnce(new Error("net down"));
    await expect(actions().installEngines()).resolves.toBe(false);
    expect(api.installManagedEngine.mock.calls.map((c) => c[0])).toEqual(["pellum", "ffmpeg"]);

    api.installManagedEngine.mockClear();
    api.getEngineStatus.mockResolvedValue(sampleEngineStatus({ ffmpegInstalled: false }));
    api.installManagedEngine.mockResolvedValue(sampleEngineStatus());
    await expect(actions().installEngines()).resolves.toBe(true);
    expect(api.installManagedEngine.mock.calls.map((c) => c[0])).toEqual(["ffmpeg"]);

    // No managed ffmpeg build offered: the system's package is missing, nothing is downloaded for it.
    api.installManagedEngine.mockClear();
    api.getEngineStatus.mockResolvedValue(sampleEngineStatus({ pellumInstalled: false, ffmpegInstalled: false, ffmpegInstallable: false }));
    api.installManagedEngine.mockResolvedValue(sampleEngineStatus({ ffmpegInstalled: false, ffmpegInstallable: false }));
    await expect(actions().installEngines()).resolves.toBe(true);
    expect(api.installManagedEngine.mock.calls.map((c) => c[0])).toEqual(["pellum"]);
  });

  it("the post-update plan runs at most once per page and marks a failed update", async () => {
    api.takePostUpdateEnginePlan.mockResolvedValue({ pellum: true, ffmpeg: true, pellumVersion: "0.6.0", ffmpegVersion: "7.2" });
    api.installManagedEngine.mockRejectedValueOnce(new Error("x"));
    await actions().runPostUpdateEngineUpdate();
    await actions().runPostUpdateEngineUpdate();
    expect(api.takePostUpdateEnginePlan).toHaveBeenCalledTimes(1);
    expect(api.installManagedEngine.mock.calls.map((c) => c[0])).toEqual(["pellum"]);
    expect(state()).toMatchObject({ engineAutoUpdate: "failed", engineAutoUpdateTarget: "0.6.0" });
    expect(api.getEngineStatus).toHaveBeenCalled();
  });

  it("updating outdated parts targets the engine's pinned version, or reports nothing to do", async () => {
    await expect(actions().updateOutdatedEngines()).resolves.toBe(true);
    expect(api.installManagedEngine).not.toHaveBeenCalled();
    store.setState({ engineStatus: sampleEngineStatus({ ffmpegOutdated: true, ffmpegPinnedVersion: "7.2" }) });
    const run = actions().updateOutdatedEngines();
    expect(state()).toMatchObject({ engineAutoUpdate: "running", engineAutoUpdateTarget: "7.2" });
    await expect(actions().updateOutdatedEngines()).resolves.toBe(false);
    await expect(run).resolves.toBe(true);
    expect(api.installManagedEngine.mock.calls.map((c) => c[0])).toEqual(["ffmpeg"]);
    expect(state().engineAutoUpdate).toBe("idle");
  });
});

describe("models folder moves", () => {
  it.each([
    [samplePlan(), null],
    [samplePlan({ pathIssue: "same", busy: [{ kind: "renderJobs", count: 1 }] }), "pathIssue"],
    [samplePlan({ busy: [{ kind: "renderJobs", count: 1 }] }), "busy"],
    [samplePlan({ updating: true }), "busy"],
    [samplePlan({ relocating: true, enoughSpace: false }), "busy"],
    [samplePlan({ enoughSpace: false }), "space"],
  ])("blocker of %o is %s", (plan, blocker) => {
    expect(moveBlocker(plan)).toBe(blocker);
  });

  it("builds merge keys with the outcome capitalised", () => {
    expect(moveTextKey("merge", "doneWithWarning")).toBe("modelsMove.mergeDoneWithWarning");
    expect(moveTextKey("move", "cancelled")).toBe("modelsMove.cancelled");
  });

  it("a plan with something to move waits for confirmation", async () => {
    await actions().requestModelsMove("/mnt/data/models");
    expect(state().pendingMove?.targetDir).toBe("/mnt/data/models");
    expect(api.moveModelsDir).not.toHaveBeenCalled();
  });

  it("a plan with nothing to move and no blocker runs at once", async () => {
    api.planModelsMove.mockResolvedValue(samplePlan({ nothingToMove: true }));
    const run = actions().requestModelsMove("/mnt/data/models");
    await vi.advanceTimersByTimeAsync(800);
    await run;
    expect(api.moveModelsDir).toHaveBeenCalledWith("/mnt/data/models");
    expect(state().pendingMove).toBeNull();
    expect(state().relocation?.phase).toBe("done");
  });

  it("a blocked plan with nothing to move still shows the dialog and cannot be confirmed", async () => {
    api.planModelsMove.mockResolvedValue(samplePlan({ nothingToMove: true, busy: [{ kind: "modelDownloads", count: 2 }] }));
    await actions().requestModelsMove("/x");
    await actions().confirmModelsMove();
    expect(state().pendingMove).not.toBeNull();
    expect(api.moveModelsDir).not.toHaveBeenCalled();
  });

  it("a failed plan is shown for 10 seconds", async () => {
    api.planModelsMove.mockRejectedValue(new Error("Choose a folder first."));
    await actions().requestModelsMove("");
    expect(state().toast).toBe("Choose a folder first.");
    vi.advanceTimersByTime(9_000);
    expect(state().toast).toBe("Choose a folder first.");
  });

  it("refuses a second move while one runs", async () => {
    store.setState({ relocation: { op: "merge", phase: "finishing" } as ModelsMoveProgress });
    await actions().requestModelsMove("/x");
    expect(api.planModelsMove).not.toHaveBeenCalled();
    expect(state().toast).toBe("modelsMove.alreadyRunning");
  });

  it("a command failing with 'Cancelled…' and no closing event ends as cancelled with that text", async () => {
    store.setState({ pendingMove: samplePlan() });
    api.moveModelsDir.mockRejectedValue(new Error("Cancelled by the user"));
    const run = actions().confirmModelsMove();
    await vi.advanceTimersByTimeAsync(799);
    expect(state().relocation?.phase).toBe("preparing");
    await vi.advanceTimersByTimeAsync(1);
    await run;
    expect(state().relocation).toMatchObject({ op: "move", phase: "cancelled", error: "Cancelled by the user" });
    expect(state().toast).toBe('modelsMove.cancelledWithError {"error":"Cancelled by the user"}');
  });

  it("any other failure ends as failed; an event that ended the move first wins", async () => {
    store.setState({ pendingMove: samplePlan() });
    api.moveModelsDir.mockRejectedValue(new Error("disk gone"));
    const run = actions().confirmModelsMove();
    await vi.advanceTimersByTimeAsync(800);
    await run;
    expect(state().relocation).toMatchObject({ phase: "failed", error: "disk gone" });

    store.setState({ stranded: { dir: "/old" } as never });
    api.mergeStrandedModels.mockImplementation(async () => {
      actions().setRelocationProgress({
        op: "merge",
        phase: "done",
        currentFile: null,
        bytesDone: 9,
        bytesTotal: 9,
        filesDone: 2,
        filesTotal: 2,
        error: null,
      });
    });
    const merge = actions().mergeStranded();
    await vi.advanceTimersByTimeAsync(800);
    await merge;
    expect(state().relocation).toMatchObject({ op: "merge", phase: "done", filesDone: 2 });
    expect(state().toast).toBe("modelsMove.mergeDone");
  });

  it.each<[Partial<ModelsMoveProgress>, string | null]>([
    [{ phase: "done", filesTotal: 4, error: null }, "modelsMove.done"],
    [{ phase: "done", filesTotal: 0, error: null }, null],
    [{ phase: "done", filesTotal: 0, error: "old files kept" }, 'modelsMove.doneWithWarning {"error":"old files kept"}'],
    [{ phase: "failed", error: null }, 'modelsMove.failed {"error":""}'],
    [{ phase: "cancelled", error: null }, "modelsMove.cancelled"],
    [{ op: "merge", phase: "failed", error: "x" }, 'modelsMove.mergeFailed {"error":"x"}'],
    [{ phase: "copying", error: null }, null],
  ])("progress %o shows %s", async (p, toast) => {
    actions().setRelocationProgress({
      op: "move",
      currentFile: null,
      bytesDone: 0,
      bytesTotal: 0,
      filesDone: 0,
      filesTotal: 0,
      ...p,
    } as ModelsMoveProgress);
    expect(state().toast).toBe(toast);
  });

  it("a finished move re-reads the settings, then the models and hardware", async () => {
    api.getSettings.mockResolvedValue(sampleSettings({ modelsDir: "/mnt/data/models" }));
    actions().setRelocationProgress({
      op: "move",
      phase: "done",
      currentFile: null,
      bytesDone: 1,
      bytesTotal: 1,
      filesDone: 1,
      filesTotal: 1,
      error: null,
    });
    await vi.advanceTimersByTimeAsync(0);
    expect(state().settings?.modelsDir).toBe("/mnt/data/models");
    expect(api.getModelsOverview).toHaveBeenCalled();
    expect(api.runHardwareCheck).toHaveBeenCalled();
  });

  it("deleting leftovers toasts the freed size or the failure, then refreshes", async () => {
    store.setState({ stranded: { dir: "/old" } as never });
    api.deleteStrandedModels.mockResolvedValueOnce(1536);
    await actions().deleteStranded();
    expect(state().toast).toBe('modelsMove.strandedDeleted {"size":"1.5 KB"}');
    expect(state().stranded).toBeNull(); // the refresh's scan found nothing left
    store.setState({ stranded: { dir: "/old" } as never });
    api.deleteStrandedModels.mockRejectedValueOnce(new Error("busy"));
    await actions().deleteStranded();
    expect(state().toast).toBe('modelsMove.strandedDeleteFailed {"error":"busy"}');
    expect(api.getModelsOverview).toHaveBeenCalledTimes(2);
  });
});

describe("panic release", () => {
  it("answers whether an engine stopped and re-reads the telemetry", async () => {
    api.panicReleaseResources.mockResolvedValue(true);
    api.getLiveTelemetry.mockResolvedValue(sampleTelemetry({ vramUsedMb: 1 }));
    await expect(actions().panicRelease()).resolves.toBe(true);
    expect(state().telemetry?.vramUsedMb).toBe(1);
  });
});

describe("bootstrap", () => {
  it("does nothing outside the shell", async () => {
    make(false);
    await actions().bootstrap();
    expect(api.getSettings).not.toHaveBeenCalled();
    await expect(actions().clearPellumCache()).resolves.toBe(0);
    await expect(actions().submitRender({} as never)).resolves.toBeNull();
  });

  it("stores the settings before the telemetry answers", async () => {
    const telemetry = deferred<ReturnType<typeof sampleTelemetry>>();
    api.getLiveTelemetry.mockReturnValueOnce(telemetry.promise);
    const run = actions().bootstrap();
    await vi.advanceTimersByTimeAsync(0);
    expect(state().settings).not.toBeNull();
    expect(state().telemetry).toBeNull();
    telemetry.resolve(sampleTelemetry());
    await run;
    expect(state().telemetry).not.toBeNull();
  });

  it.each([
    ["en", "en"],
    ["th", "th"],
    ["de", "th"],
  ])("a saved language %s opens the page in %s before the settings are shown", async (saved, page) => {
    api.getSettings.mockResolvedValue(sampleSettings({ language: saved }));
    shown = "en";
    pageLanguage.change.mockImplementationOnce(async (code: string) => {
      expect(state().settings).toBeNull();
      return (shown = code);
    });
    await actions().bootstrap();
    expect(shown).toBe(page);
  });

  it("opens on ref2va when the engine is installed and starts the post-update plan", async () => {
    await actions().bootstrap();
    expect(state().activeTab).toBe("ref2va");
    expect(api.takePostUpdateEnginePlan).toHaveBeenCalled();
  });

  it("stays on pre-flight without the engine", async () => {
    api.getEngineStatus.mockResolvedValue(sampleEngineStatus({ pellumInstalled: false }));
    await actions().bootstrap();
    expect(state().activeTab).toBe("preflight");
  });

  it("a failed first read marks the bootstrap failed and shows the error for 10 seconds", async () => {
    api.getLiveTelemetry.mockRejectedValue(new Error("Lock poisoned"));
    await actions().bootstrap();
    expect(state().bootstrapFailed).toBe(true);
    expect(api.runHardwareCheck).not.toHaveBeenCalled();
    vi.advanceTimersByTime(9_000);
    expect(state().toast).toBe("Lock poisoned");
  });

  it("logs the other failed reads and skips the plan when the engine status failed", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    api.getEngineStatus.mockRejectedValue(new Error("no status"));
    api.listRenderJobs.mockRejectedValue(new Error("no jobs"));
    await actions().bootstrap();
    expect(error).toHaveBeenCalledWith("startup read failed:", expect.objectContaining({ message: "no status" }));
    expect(error).toHaveBeenCalledWith("startup read failed:", expect.objectContaining({ message: "no jobs" }));
    expect(state().hardware).not.toBeNull();
    expect(state().engineStatus).toBeNull();
    expect(state().activeTab).toBe("preflight");
    expect(api.takePostUpdateEnginePlan).not.toHaveBeenCalled();
  });
});
