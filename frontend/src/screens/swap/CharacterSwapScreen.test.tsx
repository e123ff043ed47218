import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import i18n from "../../i18n";
import type * as T from "../../lib/types";
import { createAppStore } from "../../store/appStore";
import { AppStoreContext } from "../../store/useAppStore";
import { fakeBackend, sampleJob, sampleOverview } from "../../test/fakeBackend";
import { DAMAGED_MODEL_TEXT } from "./preblur/preblurModels";
import { CharacterSwapScreen, type SwapBackend } from "./CharacterSwapScreen";
import { runSubjectPreblur } from "./preblur/runSubjectPreblur";
import { buildSwapPrompt } from "./swapPrompts";

vi.mock("./preblur/runSubjectPreblur", () => ({ runSubjectPreblur: vi.fn() }));
const preblur = vi.mocked(runSubjectPreblur);

const LORA = "h3_character_swap_v1.5.safetensors";
const overviewWithLora = (): T.ModelsOverview => ({
  ...sampleOverview(),
  allModels: [{ filename: LORA, installed: true } as T.ModelsOverview["allModels"][number]],
});

function setup(over: Partial<SwapBackend> = {}, jobs: T.RenderJobRecord[] = []) {
  const backend = fakeBackend();
  backend.submitRenderJob.mockImplementation(async (input: T.SubmitRenderInput) =>
    sampleJob(`job-${backend.submitRenderJob.mock.calls.length}`, { ...input, status: "queued" } as Partial<T.RenderJobRecord>),
  );
  const store = createAppStore(backend, (k) => k);
  store.setState({ modelsOverview: overviewWithLora(), renderJobs: jobs });
  const api: SwapBackend = {
    pickVideoFile: vi.fn(async () => "/in/dance.mp4"),
    pickMediaFile: vi.fn(async () => "/in/hero.png"),
    probeMediaDuration: vi.fn(async () => 12),
    pickSaveVideoPath: vi.fn(async (p?: string | null) => p ?? null),
    exportSideBySideVideo: vi.fn(async (_o: string, _r: string, out: string) => out),
    revealInExplorer: vi.fn(async () => null),
    ...over,
  };
  render(
    <AppStoreContext.Provider value={store}>
      <CharacterSwapScreen api={api} />
    </AppStoreContext.Provider>,
  );
  return { store, api, backend };
}

const settle = () => act(async () => {});
const click = async (el: HTMLElement) => {
  fireEvent.click(el);
  await settle();
};
const byText = (key: string) => screen.getByText(i18n.t(key));
const generateButton = () =>
  screen.getByRole("button", { name: new RegExp(`^${i18n.t("swap.generateBtn")}|^${i18n.t("swap.preblurRunning")}`) });
const submitted = (backend: ReturnType<typeof fakeBackend>) => backend.submitRenderJob.mock.calls.map(([input]) => input);

async function pickInputs() {
  await click(byText("swap.pickVideo"));
  await click(byText("swap.pickChar"));
}

// Each case drives the whole screen through many renders; a loaded machine needs more than the default 5 s.
vi.setConfig({ testTimeout: 20000 });

beforeEach(async () => {
  await i18n.changeLanguage("en");
  preblur.mockReset();
  vi.spyOn(HTMLMediaElement.prototype, "play").mockImplementation(() => Promise.resolve());
  vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => {});
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
});

describe("source video", () => {
  it.each([
    [2, "3s", "3s", false],
    [12, "5s", "12s", false],
    [40, "5s", "15s", true],
  ])("a %ss video starts the clip at %s, Match Video gives %s", async (length, start, matched, clipped) => {
    setup({ probeMediaDuration: vi.fn(async () => length) });
    await click(byText("swap.pickVideo"));
    expect(screen.getByTestId("swap-seconds")).toHaveTextContent(start);
    expect(screen.queryByText(i18n.t("swap.videoClippedHint")) !== null).toBe(clipped);
    await click(screen.getByTitle(i18n.t("swap.matchVideoBtn")));
    expect(screen.getByTestId("swap-seconds")).toHaveTextContent(matched);
  });

  it("keeps the clip when the probe fails", async () => {
    setup({ probeMediaDuration: vi.fn(async () => Promise.reject("no duration")) });
    await click(byText("swap.pickVideo"));
    expect(screen.getByTestId("swap-seconds")).toHaveTextContent("5s");
    expect(screen.queryByTestId("swap-video-length")).toBeNull();
  });
});

describe("generate", () => {
  it("is disabled until both inputs are there, and sends the source without pre-blur", async () => {
    const { backend } = setup();
    expect(generateButton()).toBeDisabled();
    await pickInputs();
    expect(generateButton()).toHaveTextContent("Swap Character • 480×832 • 5s");
    await click(generateButton());
    expect(preblur).not.toHaveBeenCalled();
    expect(submitted(backend)).toEqual([
      expect.objectContaining({ refs: ["/in/hero.png", "/in/dance.mp4"], originalVideoPath: null, loras: [`${LORA}:1.0:branch`] }),
    ]);
  });

  it("pre-blurs once per video, choice and length, and reuses the cached guide", async () => {
    preblur.mockImplementation(async (_v, choice, secs) => `/pb/${choice}-${secs}/blurred_guide.mp4`);
    const { backend } = setup();
    await pickInputs();
    await click(screen.getByRole("radio", { name: i18n.t("swap.preblurFace") }));
    expect(screen.getByTestId("swap-prompt")).toHaveValue(buildSwapPrompt("full", true));
    await click(generateButton());
    await click(generateButton());
    expect(preblur).toHaveBeenCalledTimes(1);
    expect(preblur).toHaveBeenCalledWith("/in/dance.mp4", "face", 5, expect.any(Function));
    expect(screen.getByTestId("swap-preblur")).toHaveTextContent(i18n.t("swap.preblurCached"));

    await click(screen.getByRole("radio", { name: i18n.t("swap.preblurPerson") }));
    expect(screen.getByTestId("swap-preblur")).not.toHaveTextContent(i18n.t("swap.preblurCached"));
    await click(generateButton());
    fireEvent.change(screen.getByRole("slider", { name: i18n.t("swap.durationLabel") }), { target: { value: "6" } });
    await click(generateButton());
    expect(preblur.mock.calls.map(([, choice, secs]) => `${choice}-${secs}`)).toEqual(["face-5", "person-5", "person-6"]);

    fireEvent.change(screen.getByRole("slider", { name: i18n.t("swap.durationLabel") }), { target: { value: "5" } });
    await click(screen.getByRole("radio", { name: i18n.t("swap.preblurFace") }));
    expect(screen.getByTestId("swap-preblur")).toHaveTextContent(i18n.t("swap.preblurCached"));
    await click(generateButton());
    expect(preblur).toHaveBeenCalledTimes(3);
    expect(submitted(backend).map((i) => i.refs.at(-1))).toEqual([
      "/pb/face-5/blurred_guide.mp4",
      "/pb/face-5/blurred_guide.mp4",
      "/pb/person-5/blurred_guide.mp4",
      "/pb/person-6/blurred_guide.mp4",
      "/pb/face-5/blurred_guide.mp4",
    ]);
    expect(submitted(backend).every((i) => i.originalVideoPath === "/in/dance.mp4")).toBe(true);
  });

  it("shows the pre-blur stages on the button and bar while it runs", async () => {
    let report: ((stage: string, pct: number) => void) | undefined;
    let finish: (path: string) => void = () => {};
    preblur.mockImplementation((_v, _c, _s, onProgress) => {
      report = onProgress;
      return new Promise((resolve) => (finish = resolve));
    });
    const { backend } = setup();
    await pickInputs();
    await click(screen.getByRole("radio", { name: i18n.t("swap.preblurPerson") }));
    await click(generateButton());
    expect(generateButton()).toHaveTextContent(i18n.t("swap.preblurRunning"));
    expect(generateButton()).toBeDisabled();
    expect(screen.getByTestId("swap-preblur-progress")).toHaveTextContent(`${i18n.t("swap.preblurRunning")} (loading segmenter)5%`);
    act(() => report!("writing_frames", 47.6));
    expect(screen.getByTestId("swap-preblur-progress")).toHaveTextContent("(writing frames)48%");
    await act(async () => finish("/pb/g.mp4"));
    expect(screen.queryByTestId("swap-preblur-progress")).toBeNull();
    expect(submitted(backend)).toHaveLength(1);
  });

  it("submits nothing and caches nothing when pre-blur fails", async () => {
    preblur.mockRejectedValue(new Error("ffmpeg extracted 0 frames from source video"));
    const { backend, store } = setup();
    await pickInputs();
    await click(screen.getByRole("radio", { name: i18n.t("swap.preblurFace") }));
    await click(generateButton());
    expect(store.getState().toast).toBe(`Pre-blur failed: ${i18n.t("errors.preblur")}`);
    // Its own words and the next step above the button, the back end's text folded away under them.
    const shown = screen.getByTestId("swap-preblur-error");
    expect(shown).toHaveTextContent(i18n.t("errors.preblur"));
    expect(within(shown).getByTestId("error-details")).not.toHaveAttribute("open");
    expect(within(shown).getByTestId("error-details")).toHaveTextContent("ffmpeg extracted 0 frames from source video");
    expect(backend.submitRenderJob).not.toHaveBeenCalled();
    expect(screen.getByTestId("swap-preblur")).not.toHaveTextContent(i18n.t("swap.preblurCached"));
    expect(generateButton()).toBeEnabled();
  });

  it("says a damaged pre-blur model file will be fetched again, in the page's language", async () => {
    preblur.mockRejectedValue(new Error(DAMAGED_MODEL_TEXT));
    const { store } = setup();
    await pickInputs();
    await click(screen.getByRole("radio", { name: i18n.t("swap.preblurFace") }));
    await click(generateButton());
    expect(store.getState().toast).toBe(i18n.t("swap.preblurFailed", { error: i18n.t("errors.preblurModelDamaged") }));
  });

  it("keeps an edited prompt across pre-blur changes until a mode is chosen", async () => {
    setup();
    const prompt = screen.getByTestId("swap-prompt");
    fireEvent.change(prompt, { target: { value: "my swap" } });
    expect(screen.getByRole("button", { name: i18n.t("swap.presetFull") })).toHaveAttribute("aria-pressed", "false");
    await click(screen.getByRole("radio", { name: i18n.t("swap.preblurFace") }));
    expect(prompt).toHaveValue("my swap");
    await click(screen.getByRole("button", { name: i18n.t("swap.presetFace") }));
    expect(prompt).toHaveValue(buildSwapPrompt("face", true));
  });

  it("shows the LoRA switch off and disabled without the LoRA file, and sends none", async () => {
    const { store, backend } = setup();
    act(() => store.setState({ modelsOverview: sampleOverview() }));
    expect(screen.getByRole("switch", { name: i18n.t("swap.loraLabel") })).toBeDisabled();
    expect(screen.getByRole("switch", { name: i18n.t("swap.loraLabel") })).toHaveAttribute("aria-checked", "false");
    expect(byText("swap.loraMissing")).toBeInTheDocument();
    await pickInputs();
    await click(generateButton());
    expect(submitted(backend)[0].loras).toEqual([]);
  });
});

describe("history", () => {
  const done = (id: string, over: Partial<T.RenderJobRecord> = {}) =>
    sampleJob(id, {
      source: "swap",
      outputPath: `/out/${id}.mp4`,
      refs: ["/in/hero.png", "/in/src.mp4"],
      width: 480,
      height: 832,
      ...over,
    });

  it("lists only swap jobs and offers the compare modes only with an original", async () => {
    const { store } = setup({}, [done("s1"), sampleJob("studio-1", { source: "studio" })]);
    expect(screen.getByTestId("history-count")).toHaveTextContent("1");
    expect(screen.getByTestId("swap-compare-modes")).toBeInTheDocument();
    await click(screen.getByTitle(`${i18n.t("swap.compareSideBySide")} (Before / After)`));
    act(() => store.setState({ renderJobs: [done("s2", { refs: ["/in/hero.png"] })] }));
    expect(screen.queryByTestId("swap-compare-modes")).toBeNull();
    expect(screen.getByTestId("swap-compare-viewer")).toHaveAttribute("data-mode", "swapped");
    expect(screen.queryByTestId("swap-compare-original")).toBeNull();
  });

  it("exports side by side next to the result and reveals the file", async () => {
    const { api, store } = setup({}, [done("s1", { originalVideoPath: "/in/orig.mp4", height: 1280 })]);
    await click(byText("swap.sideBySideDownload"));
    expect(api.pickSaveVideoPath).toHaveBeenCalledWith("/out/s1_side_by_side.mp4");
    expect(api.exportSideBySideVideo).toHaveBeenCalledWith("/in/orig.mp4", "/out/s1.mp4", "/out/s1_side_by_side.mp4", 1280);
    expect(api.revealInExplorer).toHaveBeenCalledWith("/out/s1_side_by_side.mp4");
    expect(store.getState().toast).toBe(i18n.t("swap.sideBySideSaved"));
  });

  it.each([
    ["a refused export", { exportSideBySideVideo: vi.fn(async () => Promise.reject("Result video file was not found")) }, 1],
    ["a cancelled dialog", { pickSaveVideoPath: vi.fn(async () => null) }, 0],
  ])("%s reveals nothing", async (_name, over, exports) => {
    const { api, store } = setup({ exportSideBySideVideo: vi.fn(async (_o: string, _r: string, out: string) => out), ...over }, [
      done("s1"),
    ]);
    await click(byText("swap.sideBySideDownload"));
    expect(api.exportSideBySideVideo).toHaveBeenCalledTimes(exports);
    expect(api.revealInExplorer).not.toHaveBeenCalled();
    expect(store.getState().toast?.startsWith("Side-by-side export failed: ") ?? null).toBe(exports ? true : null);
    expect(store.getState().toastDetail).toBe(exports ? "Result video file was not found" : null);
    expect(byText("swap.sideBySideDownload")).toBeEnabled();
  });

  it("reuses a job's inputs and settings, probing its video without changing the clip", async () => {
    const job = done("s1", { durationSecs: 9, qualityPreset: "draft", originalVideoPath: "/in/orig.mp4" });
    const { api, store } = setup({}, [job]);
    await click(screen.getByRole("button", { name: i18n.t("studio.reuseSettings") }));
    expect(api.probeMediaDuration).toHaveBeenCalledWith("/in/orig.mp4");
    expect(screen.getByTestId("swap-seconds")).toHaveTextContent("9s");
    expect(screen.getByTestId("swap-video-length")).toHaveTextContent("12.0s");
    expect(screen.getByTestId("swap-prompt")).toHaveValue("a cat");
    expect(store.getState().toast).toBe(i18n.t("swap.reusedToast"));
  });
});
