import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import i18n from "../../i18n";
import type * as T from "../../lib/types";
import { createAppStore } from "../../store/appStore";
import { AppStoreContext } from "../../store/useAppStore";
import { fakeBackend, sampleJob, sampleSettings } from "../../test/fakeBackend";
import { installFakeShell, type ShellMessage } from "../../test/fakeShell";
import { UpscaleScreen } from "./UpscaleScreen";

const ready: T.UpscaleAvailability = { engineSupported: true, engineVersion: "0.5.25", modelsInstalled: true, ready: true };
let shell: ReturnType<typeof installFakeShell>;
let answers: Record<string, (m: ShellMessage) => unknown>;

function setup() {
  const api = fakeBackend();
  const store = createAppStore(api);
  store.setState({ settings: sampleSettings({ upscaleLowVram: true }), activeTab: "upscale" });
  render(
    <AppStoreContext.Provider value={store}>
      <UpscaleScreen />
    </AppStoreContext.Provider>,
  );
  return { api, store };
}

/** The preview reports the media's own size once it has loaded. */
function loadPreview(width: number, height: number) {
  const preview = screen.getByTestId("upscale-input-preview");
  Object.defineProperty(preview, "videoWidth", { value: width, configurable: true });
  Object.defineProperty(preview, "videoHeight", { value: height, configurable: true });
  fireEvent.loadedMetadata(preview);
}

const start = () => screen.getByRole("button", { name: /^Upscale x2/ });

beforeEach(async () => {
  await i18n.changeLanguage("en");
  answers = {
    get_upscale_status: () => ready,
    "shell:open_dialog": () => "/home/u/clips/fox.mp4",
  };
  shell = installFakeShell((m) => answers[m.cmd]?.(m) ?? null);
});

afterEach(() => shell.remove());

describe("upscale screen", () => {
  it("waits for the picture's size when the metadata comes before it", async () => {
    setup();
    await act(async () => {});
    await act(async () => fireEvent.click(screen.getByRole("button", { name: /Choose a video or image/ })));
    loadPreview(0, 0);
    expect(screen.getByTestId("upscale-size-in")).toHaveTextContent("–");
    const preview = screen.getByTestId("upscale-input-preview");
    Object.defineProperty(preview, "videoWidth", { value: 640, configurable: true });
    Object.defineProperty(preview, "videoHeight", { value: 360, configurable: true });
    fireEvent(preview, new Event("resize"));
    expect(screen.getByTestId("upscale-size-in")).toHaveTextContent("640×360");
    expect(start()).toHaveTextContent("Upscale x2 • 1280×720");
  });

  it("takes a video, shows its sizes, refuses one above the limit and submits one within it", async () => {
    const { store } = setup();
    await act(async () => {});
    expect(start()).toBeDisabled();
    expect(screen.getByTestId("upscale-size-in")).toHaveTextContent("–");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: /Choose a video or image/ })));

    loadPreview(1920, 1080);
    expect(screen.getByText("Too large for x2: up to 1280 px on the long side")).toBeInTheDocument();
    expect(start()).toBeDisabled();

    // A new file forgets the old size until its own preview has loaded.
    answers["shell:open_dialog"] = () => "/home/u/clips/fox-720.mp4";
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Change file" })));
    expect(screen.getByTestId("upscale-size-in")).toHaveTextContent("–");
    loadPreview(1280, 720);
    expect(screen.getByTestId("upscale-size-out")).toHaveTextContent("2560×1440");
    expect(screen.getByText("On")).toBeInTheDocument();
    expect(start()).toHaveTextContent("Upscale x2 • 2560×1440");

    const job = sampleJob("u1", {
      source: "upscale",
      status: "queued",
      stage: "queued",
      width: 2560,
      height: 1440,
      upscaleSourcePath: "/home/u/clips/fox.mp4",
    });
    answers.submit_upscale_file = () => job;
    await act(async () => fireEvent.click(start()));
    expect(shell.messages.find((m) => m.cmd === "submit_upscale_file")?.args).toEqual({ inputPath: "/home/u/clips/fox-720.mp4", scale: 2 });
    expect(store.getState().renderJobs[0].id).toBe("u1");
    expect(screen.getByRole("button", { name: /Choose a video or image/ })).toBeInTheDocument();
    expect(screen.getByTestId("upscale-running")).toHaveTextContent("Waiting to upscale...");
    expect(screen.getByRole("button", { name: "Delete result" })).toBeDisabled();
  });

  it("a refused submission keeps the input and says why", async () => {
    const { store } = setup();
    answers.submit_upscale_file = () => {
      throw new Error("The selected file was not found");
    };
    await act(async () => fireEvent.click(screen.getByRole("button", { name: /Choose a video or image/ })));
    loadPreview(640, 360);
    await act(async () => fireEvent.click(start()));
    expect(store.getState().toast).toBe("The selected file was not found");
    expect(screen.getByTestId("upscale-input-preview")).toBeInTheDocument();
  });

  it("lists only upscale jobs; the finished one compares, and the viewer closes once it is no longer shown finished", async () => {
    const { store } = setup();
    const done = sampleJob("u1", {
      source: "upscale",
      width: 1440,
      height: 2560,
      durationSecs: 6,
      upscaleScale: 2,
      outputPath: "/out/tall_x2.mp4",
      upscaleSourcePath: "/in/tall.mp4",
      finishedAt: "2026-12-31T10:01:05Z",
    });
    act(() => store.setState({ renderJobs: [done, sampleJob("s1", { source: "studio" })] }));
    expect(screen.getByTestId("history-count")).toHaveTextContent("1");
    expect(screen.getByTestId("upscale-chips")).toHaveTextContent("720×1280 → 1440×25606s");
    expect(screen.getByTestId("upscale-elapsed")).toHaveTextContent("1m 5s");
    fireEvent.click(within(document.querySelector("[data-job-id=u1]") as HTMLElement).getByRole("button", { name: "Before/After" }));
    expect(screen.getByRole("dialog", { name: "Before / After" })).toBeInTheDocument();

    act(() => store.actions.upsertRenderJob({ ...done, status: "failed", outputPath: null, error: "oom" }));
    expect(screen.queryByRole("dialog", { name: "Before / After" })).toBeNull();
    expect(screen.getByText("oom")).toBeInTheDocument();
  });
});
