import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import i18n from "../../i18n";
import type * as T from "../../lib/types";
import { createAppStore } from "../../store/appStore";
import { AppStoreContext } from "../../store/useAppStore";
import { fakeBackend, sampleJob, sampleOverview, sampleSettings } from "../../test/fakeBackend";
import { StudioScreen } from "./StudioScreen";

const hardware = (vramTotalMb: number, maxSafeSeconds = 15) =>
  ({
    grade: "ready",
    gpu: { detected: true, name: "RTX 4070", vramTotalMb },
    safetyProfile: { maxSafeSeconds },
  }) as unknown as T.HardwareReport;

function setup(mode: T.StudioMode, prepare?: (api: ReturnType<typeof fakeBackend>) => void) {
  const api = fakeBackend();
  prepare?.(api);
  const store = createAppStore(api, (k) => k);
  store.setState({ hardware: hardware(12288), settings: sampleSettings({ livePreview: false }) });
  render(
    <AppStoreContext.Provider value={store}>
      <StudioScreen mode={mode} />
    </AppStoreContext.Provider>,
  );
  return { api, store };
}

const generateButton = () => screen.getByRole("button", { name: /^Generate/ });
const cards = () =>
  screen
    .queryAllByRole("button", { pressed: true })
    .concat(screen.queryAllByRole("button", { pressed: false }))
    .filter((el) => el.hasAttribute("data-job-id"));

beforeEach(async () => {
  await i18n.changeLanguage("en");
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
});

describe("studio screen", () => {
  it("submits the ref2va form and follows the job live to its result", async () => {
    const { api, store } = setup("ref2va", (a) =>
      a.submitRenderJob.mockResolvedValue(sampleJob("j1", { status: "queued", stage: "queued", progressPercent: 0, prompt: "a fox" })),
    );
    expect(generateButton()).toBeDisabled();
    expect(generateButton()).toHaveTextContent("Generate • 1280×736");
    const prompt = screen.getByLabelText("Prompt");
    fireEvent.change(prompt, { target: { value: "   " } });
    expect(generateButton()).toBeDisabled();
    fireEvent.change(prompt, { target: { value: "a fox" } });
    await act(async () => fireEvent.keyDown(prompt, { key: "Enter", ctrlKey: true }));
    expect(api.submitRenderJob).toHaveBeenCalledWith(
      expect.objectContaining({ mode: "ref2va", prompt: "a fox", width: 1280, height: 736, durationSecs: 5, seed: -1, source: "studio" }),
    );
    expect(prompt).toHaveValue("a fox");

    const running = sampleJob("j1", {
      status: "running",
      stage: "loading_model",
      step: 3,
      totalSteps: 8,
      progressPercent: 37.6,
      prompt: "a fox",
    });
    act(() => store.actions.upsertRenderJob(running));
    expect(screen.getByTestId("stage-text")).toHaveTextContent("LOADING MODEL 3/8");
    expect(screen.getByTestId("progress-text")).toHaveTextContent("38%");
    expect(screen.getByTestId("engine-log")).toHaveTextContent("Initializing pellum engine...");
    act(() => {
      store.actions.appendJobLog({ jobId: "j1", line: "$ pellum run", preview: null });
      store.actions.appendJobLog({ jobId: "j1", line: "CUDA error: oom", preview: null });
      store.actions.appendJobLog({ jobId: "j1", line: "", preview: { width: 2, height: 1, rgbBase64: btoa("\x01\x02\x03\x04\x05\x06") } });
    });
    const log = screen.getByTestId("engine-log");
    expect([...log.children].map((el) => el.getAttribute("data-tone"))).toEqual(["accent", "warn"]);
    expect(screen.getByText("Engine Log (2)")).toBeInTheDocument();
    expect(screen.getByTestId("live-preview")).toBeInTheDocument();

    act(() => store.actions.upsertRenderJob({ ...running, status: "completed", progressPercent: 100, outputPath: "/out/fox.mp4" }));
    expect(screen.getByTestId("result-video")).toHaveAttribute("src", "/out/fox.mp4");
    expect(screen.queryByTestId("live-preview")).toBeNull();
  });

  it("a second press while the submission is on its way queues nothing more", async () => {
    let answer: (job: T.RenderJobRecord) => void = () => {};
    const { api } = setup("ref2va", (a) =>
      a.submitRenderJob.mockImplementation(() => new Promise<T.RenderJobRecord>((resolve) => (answer = resolve))),
    );
    fireEvent.change(screen.getByLabelText("Prompt"), { target: { value: "a fox" } });
    fireEvent.click(generateButton());
    fireEvent.click(generateButton());
    fireEvent.keyDown(screen.getByLabelText("Prompt"), { key: "Enter", ctrlKey: true });
    expect(api.submitRenderJob).toHaveBeenCalledTimes(1);
    await act(async () => answer(sampleJob("j1", { status: "queued", stage: "queued", progressPercent: 0 })));
    await act(async () => fireEvent.click(generateButton()));
    expect(api.submitRenderJob).toHaveBeenCalledTimes(2);
  });

  it("shows the canvas without the log while live preview is on", () => {
    const { store } = setup("ref2va");
    act(() => {
      store.setState({ settings: sampleSettings({ livePreview: true }) });
      store.actions.upsertRenderJob(sampleJob("r", { status: "running", stage: "denoise" }));
      store.actions.appendJobLog({ jobId: "r", line: "", preview: { width: 1, height: 1, rgbBase64: btoa("abc") } });
    });
    expect(screen.getByTestId("live-preview")).toBeInTheDocument();
    expect(screen.queryByTestId("engine-log")).toBeNull();
  });

  it("counts a missing live-preview setting as off, so the engine log shows", () => {
    const { store } = setup("ref2va");
    act(() => {
      store.setState({ settings: { ...sampleSettings(), livePreview: undefined } as unknown as T.AppSettings });
      store.actions.upsertRenderJob(sampleJob("r", { status: "running", stage: "denoise" }));
    });
    expect(screen.getByTestId("engine-log")).toBeInTheDocument();
  });

  it("writes job times in the page's language and gives a cancelled job the active dot", () => {
    const { store } = setup("ref2va");
    const createdAt = "2026-01-02T15:04:05Z";
    act(() =>
      store.setState({
        renderJobs: [
          sampleJob("done", { outputPath: "/o/a.mp4", createdAt }),
          sampleJob("stopped", { status: "cancelled", stage: "interrupted_on_restart", createdAt }),
        ],
      }),
    );
    expect(screen.getAllByText(new Date(createdAt).toLocaleString("en")).length).toBeGreaterThan(0);
    const stopped = cards().find((c) => c.getAttribute("data-job-id") === "stopped")!;
    expect(stopped.querySelector("[data-tone]")).toHaveAttribute("data-tone", "active");
  });

  it("deleting the shown job shows the next newest", async () => {
    vi.useFakeTimers();
    const { api, store } = setup("ref2va", (a) => a.deleteRenderJob.mockResolvedValue([sampleJob("older", { outputPath: "/o/b.mp4" })]));
    act(() =>
      store.setState({ renderJobs: [sampleJob("newer", { outputPath: "/o/a.mp4" }), sampleJob("older", { outputPath: "/o/b.mp4" })] }),
    );
    const shown = () =>
      cards()
        .find((c) => c.getAttribute("aria-pressed") === "true")
        ?.getAttribute("data-job-id");
    expect(shown()).toBe("newer");
    const newer = cards().find((c) => c.getAttribute("data-job-id") === "newer")!;
    await act(async () => {
      fireEvent.click(within(newer).getByRole("button", { name: "Delete" }));
      await vi.advanceTimersByTimeAsync(100);
    });
    expect(api.deleteRenderJob).toHaveBeenCalledWith("newer");
    expect(shown()).toBe("older");
    expect(screen.getByTestId("history-count")).toHaveTextContent("1");
    vi.useRealTimers();
  });

  it("opens the Ideogram licence instead of submitting while its models are missing", async () => {
    localStorage.setItem("zorvane.imageModel", "ideogram46");
    const { api, store } = setup("h3_image");
    const overview = sampleOverview();
    overview.features = [
      { featureKey: "ideogram_image", ready: false, missingCount: 3, missingApproxMb: 12288, hasEnoughDiskSpace: true, models: [] },
    ];
    act(() => store.setState({ modelsOverview: overview }));
    expect(screen.getByText(/Missing 3 model file\(s\) \(~12.00 GB\)/)).toBeInTheDocument();
    fireEvent.change(screen.getByLabelText("Prompt"), { target: { value: "a poster" } });
    await act(async () => fireEvent.click(generateButton()));
    expect(api.submitRenderJob).not.toHaveBeenCalled();
    expect(screen.getByRole("dialog", { name: "Install Ideogram 4.6" })).toBeInTheDocument();
    localStorage.removeItem("zorvane.imageModel");
  });

  it("reuses a job's settings and sends its seconds capped at the safe limit", async () => {
    const { api, store } = setup("ref2va");
    act(() =>
      store.setState({
        hardware: hardware(24576, 10),
        renderJobs: [sampleJob("old", { prompt: "old prompt", durationSecs: 12, width: 832, height: 480 })],
      }),
    );
    fireEvent.click(screen.getByRole("button", { name: "Reuse" }));
    expect(screen.getByLabelText("Prompt")).toHaveValue("old prompt");
    expect(store.getState().toast).toBe("Loaded prompt & settings into Studio");
    expect(generateButton()).toHaveTextContent("832×480");
    await act(async () => fireEvent.click(generateButton()));
    expect(api.submitRenderJob).toHaveBeenCalledWith(expect.objectContaining({ durationSecs: 10, width: 832, height: 480 }));
  });
});
