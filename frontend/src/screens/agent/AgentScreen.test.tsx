import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import i18n from "../../i18n";
import { createAppStore } from "../../store/appStore";
import { AppStoreContext } from "../../store/useAppStore";
import { KEYRING_WAIT_MS } from "../../components/KeyringWait";
import { deferred, fakeBackend } from "../../test/fakeBackend";
import type { AgentServerStatus } from "../../lib/types";
import { AgentScreen } from "./AgentScreen";
import type { AgentBackend } from "./useAgentServer";

const TOKEN = "qn_" + "cd".repeat(32);
const stopped: AgentServerStatus = {
  running: false,
  port: 17860,
  mcpUrl: "http://127.0.0.1:17860/mcp",
  restBaseUrl: "http://127.0.0.1:17860/api/v1",
  tokenPreview: "qn_cdcd••••••••cdcd",
  requestCount: 0,
  recentLogs: [],
};

function setup(over: Partial<AgentBackend> = {}) {
  const store = createAppStore(fakeBackend(), (k) => k);
  const api: AgentBackend = {
    getAgentServerStatus: vi.fn(async () => stopped),
    startAgentServer: vi.fn(async (port: number | null = null) => ({ ...stopped, running: true, port: port ?? 17860 })),
    stopAgentServer: vi.fn(async () => stopped),
    getAgentApiToken: vi.fn(async () => TOKEN),
    regenerateAgentApiToken: vi.fn(async () => TOKEN),
    testAgentServerConnection: vi.fn(async () => ({ ok: true, summary: "MCP OK" })),
    ...over,
  };
  render(
    <AppStoreContext.Provider value={store}>
      <AgentScreen api={api} />
    </AppStoreContext.Provider>,
  );
  return { store, api, snippet: () => screen.getByTestId("agent-snippet").textContent ?? "" };
}

const settle = () => act(async () => {});

afterEach(() => vi.useRealTimers());

describe("agent screen", () => {
  it("keeps the token out of the texts until asked, and says so when it goes in", async () => {
    const { snippet } = setup();
    await settle();
    expect(snippet()).toContain("<YOUR_ZORVANE_TOKEN>");
    expect(screen.queryByTestId("agent-token-note")).toBeNull();
    fireEvent.click(screen.getByTestId("agent-include-token"));
    expect(snippet()).toContain(`Bearer ${TOKEN}`);
    expect(screen.getByTestId("agent-token-note").textContent).toBe(i18n.t("agent.includeTokenNote"));
  });

  it("says while the keyring is locked that the token waits, and when it could not be kept that it will change", async () => {
    let answer: (token: string) => void = () => {};
    let storage: AgentServerStatus["tokenStorage"] = "pending";
    setup({
      getAgentServerStatus: vi.fn(async () => ({ ...stopped, tokenPreview: "••••••••", tokenStorage: storage })),
      getAgentApiToken: vi.fn(() => new Promise<string>((resolve) => (answer = resolve))),
    });
    await settle();
    expect(screen.getByText(i18n.t("agent.tokenPending"))).toBeTruthy();
    expect(screen.queryByText(i18n.t("agent.tokenNotKept"))).toBeNull();
    storage = "unsaved";
    answer(TOKEN);
    await settle();
    expect(screen.queryByText(i18n.t("agent.tokenPending"))).toBeNull();
    expect(screen.getByRole("alert").textContent).toBe(i18n.t("agent.tokenNotKept"));
  });

  it("says once a rotation has waited a moment that it waits for the keyring, and clears it when the token comes", async () => {
    vi.useFakeTimers();
    const rotation = deferred<string>();
    setup({
      getAgentServerStatus: vi.fn(async () => ({ ...stopped, tokenStorage: "stored" as const })),
      regenerateAgentApiToken: vi.fn(() => rotation.promise),
    });
    await settle();
    fireEvent.click(screen.getByText(i18n.t("agent.rotateToken")));
    await act(async () => void vi.advanceTimersByTime(KEYRING_WAIT_MS - 200));
    expect(screen.queryByText(i18n.t("keyring.waiting"))).toBeNull(); // a quick answer shows nothing
    await act(async () => void vi.advanceTimersByTime(400));
    expect(screen.getByRole("status").textContent).toBe(i18n.t("keyring.waiting"));
    await act(async () => rotation.resolve(TOKEN));
    expect(screen.queryByText(i18n.t("keyring.waiting"))).toBeNull();
  });

  it("refuses a port outside 1024 to 65535 without calling the server", async () => {
    const { api, store } = setup();
    await settle();
    fireEvent.change(screen.getByTestId("agent-port"), { target: { value: "80" } });
    fireEvent.click(screen.getByText(i18n.t("agent.startBtn")));
    await settle();
    expect(api.startAgentServer).not.toHaveBeenCalled();
    expect(store.getState().toast).toBe(i18n.t("agent.invalidPort"));
  });

  it("offers Apply Port while running, keeping the pill on the running port", async () => {
    const { api } = setup();
    await settle();
    fireEvent.click(screen.getByText(i18n.t("agent.startBtn")));
    await settle();
    expect(screen.getByTestId("agent-pill").textContent).toBe("127.0.0.1:17860");
    fireEvent.change(screen.getByTestId("agent-port"), { target: { value: "18x002" } });
    expect((screen.getByTestId("agent-port") as HTMLInputElement).value).toBe("18002");
    expect(screen.getByTestId("agent-pill").textContent).toBe("127.0.0.1:17860");
    fireEvent.click(screen.getByText(i18n.t("agent.applyPort")));
    await settle();
    expect(api.startAgentServer).toHaveBeenLastCalledWith(18002);
    expect(screen.getByTestId("agent-pill").textContent).toBe("127.0.0.1:18002");
  });

  it("gives the copy mark to the latest copy; the earlier timer leaves it alone", async () => {
    vi.useFakeTimers();
    const writeText = vi.fn(async () => {});
    Object.assign(navigator, { clipboard: { writeText } });
    setup();
    await settle();
    const copyButton = (id: string) => document.querySelector(`[data-copy=${id}]`) as HTMLElement;
    const marked = () =>
      [...document.querySelectorAll("[data-copy]")].filter((b) => b.querySelector(".lucide-check")).map((b) => b.getAttribute("data-copy"));
    fireEvent.click(copyButton("mcp_url"));
    await settle();
    await act(async () => void vi.advanceTimersByTime(1000));
    fireEvent.click(copyButton("rest_base"));
    await settle();
    expect(marked()).toEqual(["rest_base"]);
    await act(async () => void vi.advanceTimersByTime(1000)); // the first copy's 1.8 s have passed
    expect(marked()).toEqual(["rest_base"]);
    await act(async () => void vi.advanceTimersByTime(900));
    expect(marked()).toEqual([]);
    expect(writeText).toHaveBeenCalledWith("http://127.0.0.1:17860/api/v1");
  });
});
