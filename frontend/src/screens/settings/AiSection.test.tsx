import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { useTranslation } from "react-i18next";
import { KEYRING_WAIT_MS } from "../../components/KeyringWait";
import i18n from "../../i18n";
import type { CopilotConfig } from "../../lib/types";
import { createAppStore } from "../../store/appStore";
import { AppStoreContext } from "../../store/useAppStore";
import { deferred, fakeBackend, sampleSettings } from "../../test/fakeBackend";
import { AiSection } from "./AiSection";
import { useCopilotState, type CopilotBackend } from "./useCopilotState";

function Section({ api }: { api: CopilotBackend }) {
  const { t } = useTranslation();
  const copilot = useCopilotState(t, api);
  return <AiSection working={sampleSettings()} edit={() => {}} copilot={copilot} />;
}

function setup(api: CopilotBackend) {
  const store = createAppStore(fakeBackend(), (k) => k);
  render(
    <AppStoreContext.Provider value={store}>
      <Section api={api} />
    </AppStoreContext.Provider>,
  );
  return store;
}

const wait = (ms: number) => act(async () => void vi.advanceTimersByTime(ms));
const waitText = () => screen.queryByTestId("keyring-wait")?.textContent ?? null;

afterEach(async () => {
  vi.useRealTimers();
  await i18n.changeLanguage("th");
});

describe("chat service key", () => {
  it.each(["th", "en"])("says in %s while reading or saving the key waits on the keyring, and clears it on the answer", async (lang) => {
    await i18n.changeLanguage(lang);
    vi.useFakeTimers();
    const config = deferred<CopilotConfig>();
    const stored = deferred<boolean>();
    const api: CopilotBackend = {
      getCopilotConfig: vi.fn(() => config.promise),
      setOpenRouterApiKey: vi.fn(() => stored.promise),
      listOpenRouterModels: vi.fn(async () => []),
    };
    const store = setup(api);
    await wait(KEYRING_WAIT_MS - 200);
    expect(waitText()).toBeNull(); // a keyring that answers at once shows nothing
    await wait(400);
    expect(waitText()).toBe(i18n.t("keyring.waiting"));
    expect(waitText()).toContain(lang === "th" ? "คีย์ริง" : "keyring");
    await act(async () => config.resolve({ hasApiKey: false, activeModel: "", recommendedModels: [] }));
    expect(waitText()).toBeNull();

    fireEvent.change(screen.getByTestId("key-input"), { target: { value: "sk-or-v1-abc" } });
    await act(async () => fireEvent.click(screen.getByText(i18n.t("settings.openrouterSaveKey"))));
    await wait(KEYRING_WAIT_MS + 100);
    expect(waitText()).toBe(i18n.t("keyring.waiting"));
    await act(async () => stored.resolve(true));
    expect(waitText()).toBeNull();
    expect(screen.getByTestId("key-state")).toHaveTextContent(i18n.t("settings.openrouterConnected"));
    expect(store.getState().toast).toBe(i18n.t("settings.openrouterKeySaved"));
  });

  it("clears the wait when the keyring refuses, too", async () => {
    vi.useFakeTimers();
    const config = deferred<CopilotConfig>();
    setup({ getCopilotConfig: vi.fn(() => config.promise), setOpenRouterApiKey: vi.fn(), listOpenRouterModels: vi.fn() });
    await wait(KEYRING_WAIT_MS + 100);
    expect(waitText()).not.toBeNull();
    await act(async () => config.reject(new Error("prompt dismissed")));
    expect(waitText()).toBeNull();
  });
});
