import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import i18n from "../../i18n";
import type { RecordingHandle } from "../../lib/microphone";
import { createAppStore } from "../../store/appStore";
import { AppStoreContext } from "../../store/useAppStore";
import { fakeBackend, sampleJob } from "../../test/fakeBackend";
import { AvatarScreen, type AvatarBackend } from "./AvatarScreen";
import { initialAvatarForm } from "./avatarModel";
import { PortraitCard } from "./cards/PortraitCard";

const WAV = new Uint8Array([82, 73, 70, 70]);

function setup(record: () => Promise<RecordingHandle>, over: Partial<AvatarBackend> = {}) {
  const store = createAppStore(fakeBackend(), (k) => k);
  const api: AvatarBackend = {
    probeMediaDuration: vi.fn(async () => 7.2),
    saveRecordedAudio: vi.fn(async () => "/out/recordings/recording_20261231_120000.wav"),
    ...over,
  };
  const view = render(
    <AppStoreContext.Provider value={store}>
      <AvatarScreen api={api} record={record} />
    </AppStoreContext.Provider>,
  );
  return { store, api, unmount: view.unmount };
}

const settle = () => act(async () => {});
const press = async (key: string) => {
  fireEvent.click(screen.getByText(i18n.t(key)));
  await settle();
};

describe("voice recording", () => {
  it("saves a take and uses it as the speech, its length setting the clip", async () => {
    const handle = { stop: vi.fn(async () => WAV), cancel: vi.fn() };
    const { api } = setup(async () => handle);
    await press("avatar.recordStart");
    expect(screen.getByTestId("avatar-recording")).toBeTruthy();
    await press("avatar.recordStop");
    expect(api.saveRecordedAudio).toHaveBeenCalledWith(WAV);
    expect(api.probeMediaDuration).toHaveBeenCalledWith("/out/recordings/recording_20261231_120000.wav");
    expect(screen.getByTestId("avatar-audio-status").textContent).toContain("7.2s");
    expect(screen.getByTestId("avatar-seconds").textContent).toBe("8s");
  });

  it.each([
    ["no microphone", () => Promise.reject(new Error("denied")), null, "avatar.recordNoMic"],
    ["an empty take", async () => ({ stop: async () => null, cancel: () => {} }), "avatar.recordStop", "avatar.recordEmpty"],
  ])("%s shows its toast and sets no audio", async (_, record, then, toast) => {
    const { store, api } = setup(record as () => Promise<RecordingHandle>);
    await press("avatar.recordStart");
    if (then) await press(then);
    expect(store.getState().toast).toBe(i18n.t(toast));
    expect(api.saveRecordedAudio).not.toHaveBeenCalled();
    expect(screen.queryByTestId("avatar-audio")).toBeNull();
  });

  it("reports a refused save in the page's words, with the back end's text behind the details", async () => {
    const { store } = setup(async () => ({ stop: async () => WAV, cancel: () => {} }), {
      saveRecordedAudio: vi.fn(async () => Promise.reject("not a WAV file")),
    });
    await press("avatar.recordStart");
    await press("avatar.recordStop");
    expect(store.getState().toast).toMatch(new RegExp(`^${i18n.t("avatar.recordFailed")}: `));
    expect(store.getState().toast).not.toContain("not a WAV file");
    expect(store.getState().toastDetail).toBe("not a WAV file");
  });

  it("drops a running take when the screen goes away", async () => {
    const handle = { stop: vi.fn(async () => WAV), cancel: vi.fn() };
    const { unmount } = setup(async () => handle);
    await press("avatar.recordStart");
    unmount();
    expect(handle.cancel).toHaveBeenCalledTimes(1);
  });
});

describe("history", () => {
  it("lists only avatar jobs, each with the avatar kind label and chips", async () => {
    const { store } = setup(async () => ({ stop: async () => null, cancel: () => {} }));
    act(() =>
      store.setState({
        renderJobs: [
          sampleJob("studio-job", { prompt: "from the studio" }),
          sampleJob("talk", { source: "avatar", audioMode: "forced", qualityPreset: "turbo", status: "failed", error: "boom" }),
        ],
      }),
    );
    await settle();
    expect(screen.queryByText("from the studio")).toBeNull();
    const card = document.querySelector<HTMLElement>("[data-job-id=talk]")!;
    expect(card.textContent).toContain("Ref2V");
    expect([...card.querySelector("[data-testid=job-chips]")!.children].map((c) => c.textContent)).toEqual(["1280×720", "5s", "Turbo"]);
  });
});

describe("portrait card", () => {
  it("names its add button in the page's language", async () => {
    await i18n.changeLanguage("th");
    try {
      render(<PortraitCard form={{ ...initialAvatarForm(), portrait: "/in/face.png" }} update={() => {}} onAdd={() => {}} />);
      expect(screen.getByRole("button", { name: "เพิ่ม" })).toBeInTheDocument();
    } finally {
      await i18n.changeLanguage("en");
    }
  });
});
