import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { useState } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import i18n from "../../i18n";
import type * as T from "../../lib/types";
import { createAppStore } from "../../store/appStore";
import { AppStoreContext } from "../../store/useAppStore";
import { fakeBackend, sampleOverview, samplePlan, sampleSettings } from "../../test/fakeBackend";
import { SetupStorageStep } from "./SetupStorageStep";
import type { StorageChoice } from "./setupModel";

const GB = 1024 ** 3;
const choices: T.StorageChoices = {
  drives: [
    { mount: "/", label: "", totalBytes: 500 * GB, freeBytes: 100 * GB, isSystem: true },
    { mount: "/mnt/data", label: "data", totalBytes: 2000 * GB, freeBytes: 1500 * GB, isSystem: false },
  ],
  defaultModelsDir: "/home/u/models",
  defaultOutputsDir: "/home/u/out",
};

const moveEnd = (phase: T.MovePhase, error: string | null = null): T.ModelsMoveProgress => ({
  op: "move",
  phase,
  currentFile: null,
  bytesDone: 0,
  bytesTotal: 0,
  filesDone: 0,
  filesTotal: 0,
  error,
});

function setup(storageApi = { getStorageChoices: vi.fn(async () => choices), pickFolder: vi.fn(async () => null as string | null) }) {
  const api = fakeBackend();
  const store = createAppStore(api, (k) => k);
  const settings = sampleSettings({ modelsDir: "/home/u/models", outputsDir: "/home/u/out" });
  store.setState({ settings, modelsOverview: sampleOverview() });
  const onNext = vi.fn();
  function Host() {
    const [choice, setChoice] = useState<StorageChoice | null>(null);
    return <SetupStorageStep choice={choice} setChoice={setChoice} onBack={() => {}} onNext={onNext} api={storageApi} />;
  }
  render(
    <AppStoreContext.Provider value={store}>
      <Host />
    </AppStoreContext.Provider>,
  );
  return { api, store, onNext, storageApi };
}

const primary = () => screen.getByTestId("setup-primary");

describe("storage step", () => {
  beforeEach(async () => {
    await i18n.changeLanguage("en");
  });

  it("suggests the roomy data drive, and a move there goes on once the settings name the new folder", async () => {
    const { api, store, onNext } = setup();
    await waitFor(() => expect(screen.getByTestId("choice-modelsDir")).toHaveTextContent("/mnt/data/Zorvane/models"));
    expect(screen.getByRole("radio", { checked: true })).toHaveAttribute("data-mount", "/mnt/data");
    api.planModelsMove.mockResolvedValue(samplePlan({ targetDir: "/mnt/data/Zorvane/models", nothingToMove: true }));
    await act(async () => fireEvent.click(primary()));
    expect(api.planModelsMove).toHaveBeenCalledWith("/mnt/data/Zorvane/models");
    await waitFor(() => expect(api.moveModelsDir).toHaveBeenCalledWith("/mnt/data/Zorvane/models"));
    expect(onNext).not.toHaveBeenCalled();

    // The move ends; the settings re-read names the new folder and the chosen outputs folder is saved.
    const moved = { ...store.getState().settings!, modelsDir: "/mnt/data/Zorvane/models" };
    api.getSettings.mockResolvedValue(moved);
    act(() => store.actions.setRelocationProgress(moveEnd("done")));
    await waitFor(() => expect(onNext).toHaveBeenCalledTimes(1));
    expect(api.updateSettings).toHaveBeenCalledWith(expect.objectContaining({ outputsDir: "/mnt/data/Zorvane/outputs" }));
  });

  it("stops advancing when the move fails, and the drives can be chosen again", async () => {
    const { api, store, onNext } = setup();
    await waitFor(() => expect(screen.getByTestId("choice-modelsDir")).toHaveTextContent("/mnt/data"));
    api.planModelsMove.mockResolvedValue(samplePlan({ nothingToMove: true }));
    await act(async () => fireEvent.click(primary()));
    await waitFor(() => expect(api.moveModelsDir).toHaveBeenCalled());
    act(() => store.actions.setRelocationProgress(moveEnd("failed", "disk full")));
    await waitFor(() => expect(primary()).not.toBeDisabled());
    expect(screen.getAllByRole("radio")[0]).not.toBeDisabled();
    expect(onNext).not.toHaveBeenCalled();
  });

  it("stops when the confirm dialog is closed without moving", async () => {
    const { api, store, onNext } = setup();
    await waitFor(() => expect(screen.getByTestId("choice-modelsDir")).toHaveTextContent("/mnt/data"));
    await act(async () => fireEvent.click(primary()));
    await waitFor(() => expect(store.getState().pendingMove).not.toBeNull());
    expect(primary()).toBeDisabled();
    act(() => store.actions.dismissModelsMove());
    await waitFor(() => expect(primary()).not.toBeDisabled());
    expect(api.moveModelsDir).not.toHaveBeenCalled();
    expect(onNext).not.toHaveBeenCalled();
  });

  it("stops when the plan is refused", async () => {
    const { api, onNext } = setup();
    await waitFor(() => expect(screen.getByTestId("choice-modelsDir")).toHaveTextContent("/mnt/data"));
    api.planModelsMove.mockRejectedValue(new Error("Choose a full folder path"));
    await act(async () => fireEvent.click(primary()));
    await waitFor(() => expect(primary()).not.toBeDisabled());
    expect(api.moveModelsDir).not.toHaveBeenCalled();
    expect(onNext).not.toHaveBeenCalled();
  });

  it("with only the outputs folder changed, saves it and goes on without a move", async () => {
    const pickFolder = vi.fn(async () => "/home/u/renders" as string | null);
    const { api, onNext } = setup({ getStorageChoices: vi.fn(async () => choices), pickFolder });
    await waitFor(() => screen.getByTestId("choice-modelsDir"));
    act(() => fireEvent.click(screen.getAllByRole("radio")[0]));
    await act(async () => fireEvent.click(screen.getByTestId("change-outputsDir")));
    expect(screen.getByTestId("choice-outputsDir")).toHaveTextContent("/home/u/renders");
    // The dialog says what it chooses.
    expect(pickFolder).toHaveBeenCalledWith(expect.any(String), i18n.t("settings.pickOutputsDir"));
    await act(async () => fireEvent.click(primary()));
    await waitFor(() => expect(onNext).toHaveBeenCalledTimes(1));
    expect(api.planModelsMove).not.toHaveBeenCalled();
    expect(api.updateSettings).toHaveBeenCalledWith(
      expect.objectContaining({ modelsDir: "/home/u/models", outputsDir: "/home/u/renders" }),
    );
  });

  it("shows a failed drive list with a retry", async () => {
    const getStorageChoices = vi.fn<() => Promise<T.StorageChoices>>().mockRejectedValueOnce(new Error("Drive scan failed: x"));
    getStorageChoices.mockResolvedValue(choices);
    setup({ getStorageChoices, pickFolder: vi.fn(async () => null) });
    await waitFor(() => expect(screen.getByRole("alert")).toHaveTextContent("Could not read the drive list: Something went wrong."));
    // The back end's own text stays behind the folded details.
    expect(screen.getByText("Drive scan failed: x").closest("details")?.open).toBe(false);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Try again" })));
    await waitFor(() => screen.getByTestId("choice-modelsDir"));
  });

  it("ends with the leftover-files card, whose merge runs from here", async () => {
    const { api, store } = setup();
    await waitFor(() => screen.getByTestId("choice-modelsDir"));
    expect(screen.queryByTestId("stranded-card")).toBeNull();
    const stranded = { dir: "/old/models", files: 3, totalBytes: 3 * GB, duplicateBytes: 0, conflicts: [], mergeable: true };
    act(() => store.setState({ stranded }));
    const card = screen.getByTestId("stranded-card");
    expect(card).toHaveTextContent("/old/models");
    await act(async () => fireEvent.click(within(card).getByRole("button", { name: "Merge into the current folder" })));
    expect(api.mergeStrandedModels).toHaveBeenCalled();
  });
});

describe("storage step with files left in another folder", () => {
  beforeEach(async () => {
    await i18n.changeLanguage("en");
  });

  const leftover: T.StrandedFolderEntry = {
    dir: "/home/u/models",
    files: 2,
    totalBytes: 3 * GB,
    duplicateBytes: 0,
    conflicts: [],
    mergeable: true,
  };

  it("proposes the saved folder the card merges into, and reads the folders again after the merge", async () => {
    // The saved folder on the data drive is empty; the default folder holds the left-over files.
    const { api, store } = setup();
    const saved = sampleSettings({ modelsDir: "/mnt/data/models", outputsDir: "/mnt/data/out" });
    act(() => store.setState({ settings: saved, stranded: leftover }));
    await waitFor(() => expect(screen.getByTestId("choice-modelsDir")).toHaveTextContent("/mnt/data/models"));
    expect(primary()).toHaveTextContent("Next");
    expect(screen.getByTestId("stranded-card")).toBeInTheDocument();

    // The user picks the system drive (the left-over folder), then merges instead.
    fireEvent.click(document.querySelector('[data-mount="/"]')!);
    expect(screen.getByTestId("choice-modelsDir")).toHaveTextContent("/home/u/models");
    const merged = { ...sampleOverview(), storage: { ...sampleOverview().storage, totalManagedBytes: 3 * GB } };
    api.getModelsOverview.mockResolvedValue(merged);
    api.scanStrandedModels.mockResolvedValue(null);
    api.getSettings.mockResolvedValue(saved);
    act(() => store.actions.setRelocationProgress({ ...moveEnd("done"), op: "merge", filesTotal: 2 }));

    // Not an offer to move the merged files back: the saved folder again, and Next.
    await waitFor(() => expect(screen.getByTestId("choice-modelsDir")).toHaveTextContent("/mnt/data/models"));
    expect(primary()).toHaveTextContent("Next");
    expect(screen.queryByText(i18n.t("setup.storage.moveNote"))).toBeNull();
  });
});
