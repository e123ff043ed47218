import { act, fireEvent, render, screen } from "@testing-library/react";
import { useEffect } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import "../i18n";
import i18n from "../i18n";
import { AppRoot, type RootBackend } from "./AppRoot";
import { createAppStore } from "../store/appStore";
import { AppStoreContext } from "../store/useAppStore";
import { deferred, fakeBackend, sampleEngineStatus, sampleJob, sampleSettings, sampleTelemetry } from "../test/fakeBackend";
import type { Screens } from "../screens/registry";
import { lazyScreen } from "./lazyScreen";

const EVENTS = [
  "onLiveTelemetry",
  "onUpdaterStatus",
  "onEngineInstallProgress",
  "onModelDownloadProgress",
  "onModelsMoveProgress",
  "onJobUpdated",
  "onJobLog",
  "onJobHistorySaveFailed",
] as const;

function fakeRoot(inShell = true) {
  const handlers = new Map<string, (payload: never) => void>();
  const unsubscribed: string[] = [];
  const order: string[] = [];
  const gate = deferred<void>();
  let holdSubscriptions = false;
  const fields: Record<string, unknown> = {
    isDesktopShell: () => inShell,
    updaterStatus: vi.fn(async () => ({ currentVersion: "0.4.0" }) as never),
  };
  for (const name of EVENTS) {
    fields[name] = vi.fn(async (handler: (payload: never) => void) => {
      order.push(name);
      if (holdSubscriptions) await gate.promise;
      handlers.set(name, handler);
      return () => unsubscribed.push(name);
    });
  }
  const root = fields as unknown as RootBackend & { updaterStatus: ReturnType<typeof vi.fn> };
  return {
    root,
    handlers,
    unsubscribed,
    order,
    hold() {
      holdSubscriptions = true;
    },
    release: () => gate.resolve(),
    emit: (name: (typeof EVENTS)[number], payload: unknown) => act(() => handlers.get(name)!(payload as never)),
  };
}

function setup({
  inShell = true,
  screens,
  prepare,
}: { inShell?: boolean; screens?: Screens; prepare?: (api: ReturnType<typeof fakeBackend>) => void } = {}) {
  const api = fakeBackend(inShell);
  prepare?.(api);
  const store = createAppStore(api);
  const root = fakeRoot(inShell);
  const utils = render(
    <AppStoreContext.Provider value={store}>
      <AppRoot api={root.root} screens={screens ?? { creation: {}, system: {} }} />
    </AppStoreContext.Provider>,
  );
  return { api, store, root, ...utils };
}

const flush = () => act(async () => {});

beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: false });
});
afterEach(async () => {
  vi.useRealTimers();
  await i18n.changeLanguage("th");
});

describe("AppRoot", () => {
  it("boots the store and subscribes the eight events in order, reading the updater status once", async () => {
    const { api, root, store } = setup();
    await flush();
    expect(api.getSettings).toHaveBeenCalledTimes(1);
    expect(root.order).toEqual([...EVENTS]);
    expect(root.root.updaterStatus).toHaveBeenCalledTimes(1);
    expect(store.getState().updater).toEqual({ currentVersion: "0.4.0" });

    root.emit("onLiveTelemetry", sampleTelemetry({ vramUsedMb: 123 }));
    root.emit("onJobUpdated", sampleJob("z"));
    root.emit("onJobLog", { jobId: "z", line: "step 1", preview: null });
    expect(store.getState().telemetry?.vramUsedMb).toBe(123);
    expect(store.getState().renderJobs[0].id).toBe("z");
    expect(store.getState().jobLogs.z).toEqual(["step 1"]);
  });

  it("tells of a job history that could not be saved, naming the file and the cause, in the page's language", async () => {
    const { root, store } = setup();
    await flush();
    const failure = { file: "/home/u/.local/share/zorvane-ai-studio/jobs.json", error: "No space left on device" };
    root.emit("onJobHistorySaveFailed", failure);
    expect(store.getState().toast).toBe(
      "บันทึกประวัติงานลงใน /home/u/.local/share/zorvane-ai-studio/jobs.json ไม่ได้: No space left on device " +
        "งานเรนเดอร์ยังทำต่อไป และประวัติจะถูกบันทึกอีกครั้งเมื่อมีการเปลี่ยนแปลงครั้งถัดไปหลังมีพื้นที่ว่าง",
    );
    await act(() => i18n.changeLanguage("en"));
    root.emit("onJobHistorySaveFailed", failure);
    expect(store.getState().toast).toBe(
      "Could not save the job history to /home/u/.local/share/zorvane-ai-studio/jobs.json: No space left on device. " +
        "Your renders go on; the history is saved again at the next change once there is room.",
    );
    // It stays long enough to be read.
    act(() => vi.advanceTimersByTime(10_000));
    expect(store.getState().toast).not.toBeNull();
  });

  it("re-reads the engine status on updater events at most once a minute from mount", async () => {
    const { api, root } = setup();
    await flush();
    const before = api.getEngineStatus.mock.calls.length;
    root.emit("onUpdaterStatus", { phase: { phase: "checking" } });
    expect(api.getEngineStatus.mock.calls.length).toBe(before);
    await act(async () => vi.advanceTimersByTime(60_000));
    const settled = api.getEngineStatus.mock.calls.length;
    root.emit("onUpdaterStatus", { phase: { phase: "idle" } });
    root.emit("onUpdaterStatus", { phase: { phase: "idle" } });
    expect(api.getEngineStatus.mock.calls.length).toBe(settled + 1);
  });

  it("unsubscribes everything on unmount, also subscriptions granted after it", async () => {
    const api = fakeBackend();
    const store = createAppStore(api);
    const root = fakeRoot();
    root.hold();
    const { unmount } = render(
      <AppStoreContext.Provider value={store}>
        <AppRoot api={root.root} screens={{ creation: {}, system: {} }} />
      </AppStoreContext.Provider>,
    );
    unmount();
    expect(root.unsubscribed).toEqual([]);
    root.release();
    await flush();
    expect(root.unsubscribed.sort()).toEqual([...EVENTS].sort());
  });

  it("re-reads the jobs on focus, on becoming visible and on opening a creation tab", async () => {
    const { api, store } = setup();
    await flush();
    const count = () => api.listRenderJobs.mock.calls.length;
    const start = count();
    act(() => void window.dispatchEvent(new Event("focus")));
    expect(count()).toBe(start + 1);
    act(() => void document.dispatchEvent(new Event("visibilitychange")));
    expect(count()).toBe(start + 2);
    act(() => store.actions.setActiveTab("settings"));
    expect(count()).toBe(start + 2);
    act(() => store.actions.setActiveTab("swap"));
    expect(count()).toBe(start + 3);
  });

  it("shows a blank canvas while the settings are awaited, and the application after 5 seconds", async () => {
    const api = fakeBackend();
    api.getSettings.mockReturnValue(new Promise(() => {}));
    const store = createAppStore(api);
    render(
      <AppStoreContext.Provider value={store}>
        <AppRoot api={fakeRoot().root} screens={{ creation: {}, system: {} }} />
      </AppStoreContext.Provider>,
    );
    expect(screen.getByTestId("blank-canvas")).toBeInTheDocument();
    await act(async () => vi.advanceTimersByTime(4_999));
    expect(screen.queryByRole("banner")).toBeNull();
    await act(async () => vi.advanceTimersByTime(1));
    expect(screen.getByRole("banner")).toBeInTheDocument();
  });

  it("a failed bootstrap ends the blank canvas at once", async () => {
    const api = fakeBackend();
    api.getSettings.mockRejectedValue(new Error("Settings lock poisoned"));
    const store = createAppStore(api);
    render(
      <AppStoreContext.Provider value={store}>
        <AppRoot api={fakeRoot().root} screens={{ creation: {}, system: {} }} />
      </AppStoreContext.Provider>,
    );
    await flush();
    expect(screen.getByRole("banner")).toBeInTheDocument();
    expect(screen.getByRole("status")).toHaveTextContent("Settings lock poisoned");
  });

  it.each([
    [false, true],
    [null, false],
    [undefined, false],
    [true, false],
  ])("setupCompleted %s shows the wizard: %s", async (setupCompleted, wizard) => {
    const api = fakeBackend();
    api.getSettings.mockResolvedValue(sampleSettings({ setupCompleted }));
    const store = createAppStore(api);
    render(
      <AppStoreContext.Provider value={store}>
        <AppRoot
          api={fakeRoot().root}
          screens={{ creation: {}, system: {}, setupWizard: () => <p>wizard</p>, overlays: [() => <p>dialogs</p>] }}
        />
      </AppStoreContext.Provider>,
    );
    await flush();
    expect(screen.queryByText("wizard") !== null).toBe(wizard);
    expect(screen.queryByRole("banner") !== null).toBe(!wizard);
    expect(screen.getByText("dialogs")).toBeInTheDocument();
  });

  it("keeps creation screens alive across tabs and builds system screens afresh", async () => {
    let studioMounts = 0;
    let settingsMounts = 0;
    function Studio() {
      useEffect(() => void (studioMounts += 1), []);
      return <p>studio</p>;
    }
    function SettingsScreen() {
      useEffect(() => void (settingsMounts += 1), []);
      return <p>settings</p>;
    }
    const { store } = setup({ screens: { creation: { ref2va: Studio }, system: { settings: SettingsScreen } } });
    await flush();
    expect(store.getState().activeTab).toBe("ref2va");
    expect(screen.getByText("studio")).toBeVisible();
    act(() => store.actions.setActiveTab("settings"));
    expect(screen.getByText("studio")).not.toBeVisible();
    expect(screen.getByText("settings")).toBeVisible();
    act(() => store.actions.setActiveTab("ref2va"));
    expect(screen.queryByText("settings")).toBeNull();
    act(() => store.actions.setActiveTab("settings"));
    act(() => store.actions.setActiveTab("ref2va"));
    expect(studioMounts).toBe(1);
    expect(settingsMounts).toBe(2);
  });

  it("draws a screen once its code has arrived, fetches it once, tries again after a failed fetch", async () => {
    const studio = deferred<{ Studio: () => React.JSX.Element }>();
    const fetchStudio = vi.fn(() => studio.promise);
    let agentTries = 0;
    const fetchAgent = vi.fn(async () => {
      if ((agentTries += 1) === 1) throw new Error("gone");
      return { Agent: () => <p>agent</p> };
    });
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { store } = setup({
      screens: {
        creation: { ref2va: lazyScreen(fetchStudio, (m) => m.Studio) },
        system: { agent: lazyScreen(fetchAgent, (m) => m.Agent) },
      },
    });
    await flush();
    expect(store.getState().activeTab).toBe("ref2va");
    expect(screen.getByRole("banner")).toBeInTheDocument(); // the top bar does not wait
    expect(screen.queryByText("studio")).toBeNull();

    await act(async () => studio.resolve({ Studio: () => <p>studio</p> }));
    expect(screen.getByText("studio")).toBeVisible();

    act(() => store.actions.setActiveTab("agent"));
    await flush();
    expect(screen.queryByText("agent")).toBeNull();
    act(() => store.actions.setActiveTab("ref2va"));
    act(() => store.actions.setActiveTab("agent"));
    await flush();
    expect(screen.getByText("agent")).toBeVisible();
    act(() => store.actions.setActiveTab("ref2va"));
    act(() => store.actions.setActiveTab("agent"));
    expect(screen.getByText("agent")).toBeVisible(); // at once: the code is here
    expect(fetchStudio).toHaveBeenCalledTimes(1);
    expect(fetchAgent).toHaveBeenCalledTimes(2);
  });

  it("outside the desktop shell shows the application and subscribes nothing", async () => {
    const { root, api } = setup({ inShell: false });
    await flush();
    expect(api.getSettings).not.toHaveBeenCalled();
    expect(root.order).toEqual([]);
    expect(screen.getByRole("banner")).toBeInTheDocument();
  });
});

describe("AppShell", () => {
  it("shows the short tab labels in English while the page is Thai, full labels as tooltips", async () => {
    setup();
    await flush();
    const ref = screen.getByRole("button", { name: "Reference" });
    expect(ref).toHaveAttribute("title", "Ref2VA · อ้างอิง");
    expect(ref).toHaveAttribute("aria-current", "page");
    for (const label of ["First/Last", "Image", "Upscale", "Avatar", "Swap"]) {
      expect(screen.getByRole("button", { name: label })).toBeInTheDocument();
    }
    expect(screen.getByRole("button", { name: "จัดการโมเดล" })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "ตั้งค่าระบบ" })).toBeInTheDocument();
  });

  it("switches the language and saves it at once", async () => {
    const { api } = setup();
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "TH" }));
    await flush();
    expect(screen.getByRole("button", { name: "EN" })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Model Manager" })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Reference" })).toHaveAttribute("title", "Ref2VA · Reference");
    expect(api.updateSettings).toHaveBeenCalledWith(expect.objectContaining({ language: "en" }));
  });

  it("lights a tab's dot while its jobs are active and marks pre-flight by readiness", async () => {
    setup({
      prepare: (api) => {
        api.listRenderJobs.mockResolvedValue([sampleJob("s", { status: "running", source: "swap" })]);
        api.runHardwareCheck.mockResolvedValue({ grade: "unsupported", gpu: { detected: false } } as never);
      },
    });
    await flush();
    const dot = (name: string) => screen.getByRole("button", { name }).querySelector("[data-tone]");
    expect(dot("Swap")).toHaveAttribute("data-tone", "active");
    expect(dot("Reference")).toBeNull();
    expect(dot("เช็คความพร้อมเครื่อง")).toHaveAttribute("data-tone", "warn");
  });

  it("the release button toasts whether an engine was stopped, and nothing on failure", async () => {
    const { api, store } = setup();
    await flush();
    const release = screen.getByRole("button", { name: "ปล่อย RAM/VRAM ทันที" });
    api.panicReleaseResources.mockResolvedValueOnce(true);
    fireEvent.click(release);
    await flush();
    expect(store.getState().toast).toBe("หยุดเอนจินและคืนทรัพยากร GPU/RAM แล้ว");
    act(() => store.actions.setToast(null));
    api.panicReleaseResources.mockResolvedValueOnce(false);
    fireEvent.click(release);
    await flush();
    expect(store.getState().toast).toBe("ไม่มีเอนจินที่กำลังทำงานอยู่");
    act(() => store.actions.setToast(null));
    api.panicReleaseResources.mockRejectedValueOnce(new Error("Lock poisoned"));
    fireEvent.click(release);
    await flush();
    expect(store.getState().toast).toBeNull();
  });
});

describe("system monitor", () => {
  async function monitor(telemetry: ReturnType<typeof sampleTelemetry>) {
    const ctx = setup({
      prepare: (api) => {
        api.getLiveTelemetry.mockResolvedValue(telemetry);
        api.runHardwareCheck.mockResolvedValue({ grade: "ready", gpu: { detected: true, name: "NVIDIA GeForce RTX 4090" } } as never);
        api.getEngineStatus.mockResolvedValue(sampleEngineStatus());
      },
    });
    await flush();
    return ctx;
  }

  it.each([
    [88, "var(--accent)"],
    [89, "var(--status-err)"],
  ])("VRAM at %s %% is drawn in %s", async (percent, color) => {
    await monitor(sampleTelemetry({ vramUsedMb: percent, vramTotalMb: 100 }));
    const fill = screen.getByTitle(/ตัวติดตามระบบ/).querySelector("[data-testid=bar-fill]") as HTMLElement;
    expect(fill.style.width).toBe(`${percent}%`);
    expect(fill.style.background).toBe(color);
  });

  it("shows the temperature in the error colour from 82 °C and follows live telemetry", async () => {
    const { root } = await monitor(sampleTelemetry({ gpuTempC: 81 }));
    expect(screen.getByText("81°C").style.color).toBe("var(--text-secondary)");
    root.emit("onLiveTelemetry", sampleTelemetry({ gpuTempC: 82 }));
    expect(screen.getByText("82°C").style.color).toBe("var(--status-err)");
  });

  it("opens a panel with the GPU and memory rows, closed by Escape and by a press outside", async () => {
    await monitor(sampleTelemetry({ vramUsedMb: 1536, vramTotalMb: 24576, ramUsedMb: 1024, ramTotalMb: 2048, activeEngineRunning: true }));
    const button = screen.getByTitle("ตัวติดตามระบบ · กำลังเรนเดอร์");
    fireEvent.click(button);
    const panel = screen.getByRole("dialog", { name: "ตัวติดตามระบบ" });
    expect(panel).toHaveTextContent("RTX 4090");
    expect(panel).toHaveTextContent("1.5 GB / 24.0 GB");
    expect(panel).toHaveTextContent("1.0 GB / 2.0 GB");
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    fireEvent.click(button);
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
