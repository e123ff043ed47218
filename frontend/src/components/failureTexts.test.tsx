// Failures the back end reports in English, shown in a Thai page: the page's
// own words with the next step, and the raw text only behind "Details".
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import i18n from "../i18n";
import { problemKey } from "../lib/problems";
import type * as T from "../lib/types";
import { HardwareIssues } from "../screens/preflight/HardwareIssues";
import { SetupEngineStep } from "../screens/setup/SetupEngineStep";
import { createAppStore } from "../store/appStore";
import { AppStoreContext } from "../store/useAppStore";
import { fakeBackend, sampleEngineStatus, sampleJob, sampleLicenceStatus, sampleSettings, sampleUpdater } from "../test/fakeBackend";
import { installFakeShell } from "../test/fakeShell";
import { StudioJobMedia } from "./history/StudioJobParts";
import { ModelLicenceDialog } from "./models/ModelLicenceDialog";
import { UpdateBanner } from "./updater/UpdateBanner";
import { Toast } from "./ShellParts";
import { UpdaterAboutCard } from "./updater/UpdaterAboutCard";

const OFFLINE_INSTALL = "Download request failed for pellum: Could not resolve host: github.com";
const OFFLINE_CHECK = "GET https://updates.example.org/latest.json: Failed to connect to updates.example.org port 443";
const STDERR_TAIL = "[pellum] step 3/8\nTraceback (most recent call last):\n  File engine.py, line 88\nRuntimeError: shape mismatch";

const updater = (over: Partial<T.AppUpdateStatus>) =>
  sampleUpdater({ available: { version: "0.5.0", notes: "", date: null }, phase: { phase: "error", message: OFFLINE_CHECK }, ...over });

function show(ui: ReactNode, state: Record<string, unknown> = {}, api = fakeBackend()) {
  const store = createAppStore(api);
  store.setState(state);
  render(<AppStoreContext.Provider value={store}>{ui}</AppStoreContext.Provider>);
  return store;
}

/** Every place the raw text shows is inside a closed details control. */
function expectOnlyInDetails(raw: string) {
  const firstLine = raw.split("\n")[0]!;
  const holders = [...document.body.querySelectorAll("*")].filter((el) =>
    [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent?.includes(firstLine)),
  );
  expect(holders.length).toBeGreaterThan(0);
  for (const el of holders) {
    const details = el.closest("details");
    expect(details, el.outerHTML).not.toBeNull();
    expect(details!.open).toBe(false);
  }
}

beforeEach(async () => {
  await i18n.changeLanguage("th");
});
afterEach(async () => {
  await i18n.changeLanguage("th");
});

describe("the words a failure is given", () => {
  it.each([
    ["network", OFFLINE_INSTALL, "errors.offline"],
    ["network", OFFLINE_CHECK, "errors.offline"],
    ["network", "curl: (28) Operation timed out after 30000 milliseconds", "errors.offline"],
    ["network", "Invalid zip archive: bad header", "errors.retry"],
    ["network", "The outputs folder cannot lie in /etc, /usr, /bin, /sbin, /lib or /boot: /usr/share", "errors.folderRefused"],
    ["network", 'The engines folder must be a full path starting with "/": engines', "errors.folderRefused"],
    ["render", STDERR_TAIL, "errors.render"],
    ["render", "torch.OutOfMemoryError: CUDA out of memory. Tried to allocate 2.00 GiB", "errors.outOfMemory"],
    ["still", STDERR_TAIL, "errors.renderStill"],
    ["still", "torch.OutOfMemoryError: CUDA out of memory. Tried to allocate 2.00 GiB", "errors.outOfMemoryStill"],
    ["preblur", "ffmpeg extracted 0 frames from source video", "errors.preblur"],
  ] as const)("%s: %s", (kind, raw, key) => expect(problemKey(kind, raw)).toBe(key));
});

describe("in the Thai page", () => {
  it("an engine install that could not reach the server says to check the connection", async () => {
    const api = fakeBackend();
    const missing = sampleEngineStatus({ pellumInstalled: false });
    api.getEngineStatus.mockResolvedValue(missing);
    api.installManagedEngine.mockRejectedValue(new Error(OFFLINE_INSTALL));
    show(<SetupEngineStep skipped={false} onSkip={() => {}} onBack={() => {}} onNext={() => {}} />, { engineStatus: missing }, api);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: i18n.t("setup.engine.install") })));
    expect(document.body).toHaveTextContent(i18n.t("setup.engine.failed", { error: i18n.t("errors.offline") }));
    expectOnlyInDetails(OFFLINE_INSTALL);
  });

  it("a failed update check in the banner and the settings card", () => {
    show(
      <>
        <UpdateBanner />
        <UpdaterAboutCard />
      </>,
      { updater: updater({}) },
    );
    expect(screen.getByTestId("update-banner-text")).toHaveTextContent(
      i18n.t("updater.banner.error", { message: i18n.t("errors.offline") }),
    );
    expect(screen.getByTestId("updater-status-line")).toHaveTextContent(i18n.t("errors.offline"));
    expectOnlyInDetails(OFFLINE_CHECK);
  });

  it("a check asked for that fails is toasted in the page's words", async () => {
    const api = {
      updaterCheck: vi.fn(async () => Promise.reject(new Error(OFFLINE_CHECK))),
      updaterInstall: vi.fn(),
      updaterStatus: vi.fn(),
    };
    const store = show(<UpdaterAboutCard api={api as never} />, { updater: updater({ phase: { phase: "idle" } }) });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: i18n.t("updater.about.checkNow") })));
    expect(store.getState().toast).toBe(i18n.t("updater.banner.error", { message: i18n.t("errors.offline") }));
  });

  it("the last check's failure in the settings card", () => {
    show(<UpdaterAboutCard />, { updater: updater({ phase: { phase: "idle" }, lastCheckError: OFFLINE_CHECK }) });
    expect(screen.getByTestId("updater-card")).toHaveTextContent(
      i18n.t("updater.about.lastCheckError", { message: i18n.t("errors.offline") }),
    );
    expectOnlyInDetails(OFFLINE_CHECK);
  });

  it.each([
    ["th", true],
    ["en", false],
  ])("a hardware finding's English detail in %s is folded away: %s", async (lang, folded) => {
    await i18n.changeLanguage(lang);
    const detail = "Drive / has 34 GB free. Recommend at least 35 GB free (or move models folder to another drive).";
    show(
      <HardwareIssues
        issues={[{ code: "LOW_DISK_SPACE", severity: "warning", titleKey: "preflight.issue.lowDisk", detail, actionUrl: null }]}
      />,
    );
    expect(screen.getByTestId("hardware-issues")).toHaveTextContent(i18n.t("preflight.issue.lowDisk"));
    if (folded) expectOnlyInDetails(detail);
    else expect(screen.queryByTestId("error-details")).toBeNull();
  });

  it("a failed picture's card says nothing of a clip", () => {
    show(<StudioJobMedia job={sampleJob("p", { mode: "h3_image", status: "failed", stage: "failed", error: STDERR_TAIL })} shown />);
    expect(screen.getByTestId("failure-advice")).toHaveTextContent(i18n.t("errors.renderStill"));
  });

  it.each([
    ["shown", true],
    ["in the list", false],
  ])("a failed render card %s gives its own words, not the engine's output", (_, shown) => {
    show(<StudioJobMedia job={sampleJob("f", { status: "failed", stage: "failed", error: STDERR_TAIL })} shown={shown} />);
    expect(document.body).toHaveTextContent(i18n.t("errors.render"));
    if (shown) expectOnlyInDetails(STDERR_TAIL);
    else expect(document.body).not.toHaveTextContent("Traceback");
  });
});

describe("the licence dialog", () => {
  let shell: ReturnType<typeof installFakeShell>;
  afterEach(() => shell.remove());

  it("an acceptance that cannot reach the server says to check the connection", async () => {
    shell = installFakeShell((m) => {
      if (m.cmd === "get_model_license_status") return sampleLicenceStatus();
      if (m.cmd === "accept_model_license") throw new Error(OFFLINE_INSTALL);
      return null;
    });
    show(<ModelLicenceDialog onClose={() => {}} />);
    const accept = await screen.findByRole("button", { name: new RegExp(i18n.t("ideogram.licenseAccept", { size: ".*" })) });
    await act(async () => fireEvent.click(screen.getByRole("checkbox")));
    await act(async () => fireEvent.click(accept));
    expect(await screen.findByText(i18n.t("errors.offline"))).toBeInTheDocument();
    expectOnlyInDetails(OFFLINE_INSTALL);
  });
});

describe("a link no browser can open", () => {
  let shell: ReturnType<typeof installFakeShell>;
  afterEach(() => shell.remove());

  it("shows its address to copy, in the licence dialog and beside the manual download", async () => {
    shell = installFakeShell((m) => {
      if (m.cmd === "shell:open_url") throw new Error("Operation not supported");
      if (m.cmd === "get_model_license_status") return sampleLicenceStatus();
      return null;
    });
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    show(
      <>
        <ModelLicenceDialog onClose={() => {}} />
        <UpdaterAboutCard />
      </>,
      { updater: updater({ phase: { phase: "idle" } }) },
    );
    for (const [label, url] of [
      [i18n.t("ideogram.licenseReadFull"), "https://example.org/l"],
      [i18n.t("updater.manualDownload"), "https://example.org/download"],
    ] as const) {
      const link = await screen.findByText(label);
      await act(async () => fireEvent.click(link));
      const box = await screen.findByTestId("link-fallback");
      expect(box).toHaveTextContent(i18n.t("errors.noBrowser"));
      expect(within(box).getByRole("textbox")).toHaveValue(url);
      await act(async () => fireEvent.click(within(box).getByRole("button", { name: i18n.t("errors.copy") })));
      expect(writeText).toHaveBeenLastCalledWith(url);
      expect(within(box).getByRole("button", { name: i18n.t("errors.copied") })).toBeInTheDocument();
      expectOnlyInDetails("Operation not supported");
      fireEvent.click(within(box).getByRole("button", { name: i18n.t("errors.close") }));
      expect(screen.queryByTestId("link-fallback")).toBeNull();
    }
  });
});

describe("a failure toast in the Thai page", () => {
  const REFUSED = "The outputs folder cannot lie in /etc, /usr, /bin, /sbin, /lib or /boot: /usr/share";

  function toastOf(store: ReturnType<typeof createAppStore>) {
    render(
      <AppStoreContext.Provider value={store}>
        <Toast />
      </AppStoreContext.Provider>,
    );
    return screen.getByRole("status");
  }

  it("a refused folder says to choose another, with the back end's text behind Details", async () => {
    vi.useFakeTimers();
    try {
      const api = fakeBackend();
      api.updateSettings.mockRejectedValue(new Error(REFUSED));
      const store = createAppStore(api);
      store.setState({ settings: sampleSettings() });
      await act(async () => store.actions.reopenSetup());
      const toast = toastOf(store);
      expect(toast).toHaveTextContent(i18n.t("errors.folderRefused"));
      expectOnlyInDetails(REFUSED);
      // Long enough to open the details.
      act(() => vi.advanceTimersByTime(9_000));
      expect(store.getState().toast).toBe(i18n.t("errors.folderRefused"));
    } finally {
      vi.useRealTimers();
    }
  });

  it("a download that cannot reach the server says to check the connection", async () => {
    const api = fakeBackend();
    api.downloadFeatureModels.mockRejectedValue(new Error(OFFLINE_INSTALL));
    const store = createAppStore(api);
    await act(async () => void (await store.actions.downloadFeatureModels("fl2va")));
    expect(toastOf(store)).toHaveTextContent(i18n.t("errors.offline"));
    expectOnlyInDetails(OFFLINE_INSTALL);
  });

  it("after the page's own lead, the back end's text is always folded away", () => {
    const store = createAppStore(fakeBackend());
    act(() => store.actions.showFailure(new Error("ffmpeg: Conversion failed!"), undefined, i18n.t("swap.sideBySideFailed")));
    expect(toastOf(store)).toHaveTextContent(`${i18n.t("swap.sideBySideFailed")}: ${i18n.t("errors.retry")}`);
    expectOnlyInDetails("ffmpeg: Conversion failed!");
  });

  it("a refusal written for the user is shown as it is, with nothing to unfold", async () => {
    const api = fakeBackend();
    api.downloadFeatureModels.mockRejectedValue(new Error("Zorvane is moving the model files, so new work is paused."));
    const store = createAppStore(api);
    await act(async () => void (await store.actions.downloadFeatureModels("fl2va")));
    expect(toastOf(store)).toHaveTextContent("Zorvane is moving the model files, so new work is paused.");
    expect(screen.queryByTestId("error-details")).toBeNull();
  });
});
