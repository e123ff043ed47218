import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import i18n from "../../i18n";
import type * as T from "../../lib/types";
import { createAppStore } from "../../store/appStore";
import { AppStoreContext } from "../../store/useAppStore";
import { fakeBackend, samplePlan } from "../../test/fakeBackend";
import { ModelsMoveDialog } from "./ModelsMoveDialog";
import { StrandedCard } from "./StrandedCard";

const progress = (over: Partial<T.ModelsMoveProgress> = {}): T.ModelsMoveProgress => ({
  op: "move",
  phase: "copying",
  currentFile: null,
  bytesDone: 0,
  bytesTotal: 0,
  filesDone: 0,
  filesTotal: 0,
  error: null,
  ...over,
});

function setup() {
  const api = fakeBackend();
  const store = createAppStore(api);
  render(
    <AppStoreContext.Provider value={store}>
      <StrandedCard />
      <ModelsMoveDialog />
    </AppStoreContext.Provider>,
  );
  return { api, store };
}

const escape = () => act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));

beforeEach(async () => {
  await i18n.changeLanguage("en");
});

describe("models move dialog", () => {
  it("a confirmable plan lists what it replaces and leaves behind, and moves on confirm", async () => {
    const { api, store } = setup();
    act(() =>
      store.setState({
        pendingMove: samplePlan({
          bytesToTransfer: 300 * 1024 ** 3,
          replacedFiles: ["vae/old.safetensors"],
          linksLeftBehind: ["loras"],
          specialFilesLeftBehind: ["vae/pipe"],
        }),
      }),
    );
    expect(screen.getByRole("dialog", { name: "Move the models folder" })).toBeInTheDocument();
    expect(screen.getByTestId("move-volume")).toHaveTextContent("Different file system, so every file is copied. About 35 min");
    expect(screen.getByText("vae/old.safetensors")).toBeInTheDocument();
    expect(screen.getByText("loras")).toBeInTheDocument();
    expect(screen.getByText(/not regular files/)).toBeInTheDocument();
    expect(screen.getByText("vae/pipe")).toBeInTheDocument();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Move now" })));
    expect(api.moveModelsDir).toHaveBeenCalledWith("/mnt/data/models");
    expect(store.getState().pendingMove).toBeNull();
  });

  it("a same file system plan gives no estimate; Escape dismisses a plan", () => {
    const { store } = setup();
    act(() => store.setState({ pendingMove: samplePlan({ sameVolume: true }) }));
    expect(screen.getByTestId("move-volume")).toHaveTextContent("Same file system, so this is quick and nothing is copied");
    escape();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(store.getState().pendingMove).toBeNull();
  });

  it("a blocked plan says why, with one OK button", () => {
    const { store } = setup();
    act(() => store.setState({ pendingMove: samplePlan({ pathIssue: "same", busy: [{ kind: "renderJobs", count: 1 }] }) }));
    expect(screen.getByRole("dialog", { name: "Cannot move right now" })).toHaveTextContent("That is already the models folder in use");
    expect(screen.queryByText(/render job/)).toBeNull();
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(["OK"]);
    fireEvent.click(screen.getByRole("button", { name: "OK" }));
    expect(store.getState().pendingMove).toBeNull();
  });

  it("the progress dialog pulses until the total is known, ignores Escape and drops Cancel once finishing", async () => {
    const { api, store } = setup();
    act(() => store.setState({ relocation: progress({ phase: "preparing" }), pendingMove: samplePlan() }));
    const bar = screen.getByRole("progressbar");
    expect(bar).not.toHaveAttribute("aria-valuenow");
    expect(screen.getByTestId("move-bar").className).toContain("animate-pulse");
    expect(screen.queryByTestId("move-counts")).toBeNull();
    escape();
    expect(screen.getByRole("dialog", { name: "Moving models" })).toBeInTheDocument();

    act(() =>
      store.setState({
        relocation: progress({
          bytesDone: 512 * 1024 ** 2,
          bytesTotal: 2048 * 1024 ** 2,
          filesDone: 1,
          filesTotal: 4,
          currentFile: "vae/a.safetensors",
        }),
      }),
    );
    expect(screen.getByRole("progressbar")).toHaveAttribute("aria-valuenow", "25");
    expect(screen.getByTestId("move-counts")).toHaveTextContent("512.0 MB / 2.00 GB1 / 4 files");
    expect(screen.getByTitle("vae/a.safetensors")).toBeInTheDocument();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Cancel move" })));
    expect(api.cancelModelsRelocation).toHaveBeenCalled();

    act(() => store.setState({ relocation: progress({ phase: "finishing", bytesTotal: 1 }) }));
    expect(screen.queryByRole("button", { name: "Cancel move" })).toBeNull();
    act(() => store.setState({ relocation: progress({ op: "merge", phase: "copying" }) }));
    expect(screen.getByRole("dialog", { name: "Merging models from the old folder" })).toBeInTheDocument();
    // Once the move ends, the plan that waited behind it shows.
    act(() => store.setState({ relocation: progress({ phase: "done" }) }));
    expect(screen.getByRole("dialog", { name: "Move the models folder" })).toBeInTheDocument();
  });
});

describe("stranded card", () => {
  const entry = (over: Partial<T.StrandedFolderEntry> = {}): T.StrandedFolderEntry => ({
    dir: "/old/models",
    files: 2,
    totalBytes: 3 * 1024 ** 3,
    duplicateBytes: 1024 ** 3,
    conflicts: [],
    mergeable: true,
    ...over,
  });

  it("offers merge and a confirmed delete, and lists conflicts", async () => {
    const { api, store } = setup();
    act(() => store.setState({ stranded: entry({ conflicts: ["a.safetensors", "b.safetensors"] }) }));
    const card = screen.getByTestId("stranded-card");
    expect(card).toHaveTextContent("Found model files left in /old/models (3.00 GB) 1.00 GB already duplicated in the current folder");
    expect(card).toHaveTextContent("will not be overwritten: a.safetensors, b.safetensors");

    const confirm = vi.spyOn(window, "confirm").mockReturnValueOnce(false).mockReturnValueOnce(true);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Delete" })));
    expect(confirm).toHaveBeenCalledWith("Permanently delete the model files left in /old/models (3.00 GB)? This cannot be undone.");
    expect(api.deleteStrandedModels).not.toHaveBeenCalled();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Delete" })));
    expect(api.deleteStrandedModels).toHaveBeenCalled();

    act(() => store.setState({ stranded: entry(), relocation: progress() }));
    expect(screen.getByRole("button", { name: "Merge into the current folder" })).toBeDisabled();
    act(() => store.setState({ relocation: null }));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Merge into the current folder" })));
    expect(api.mergeStrandedModels).toHaveBeenCalled();
  });

  it("a folder that cannot be merged offers only deletion, and says nothing of duplicates when there are none", () => {
    const { store } = setup();
    act(() => store.setState({ stranded: entry({ mergeable: false, duplicateBytes: 0 }) }));
    expect(screen.getByTestId("stranded-card")).toHaveTextContent("Found model files left in /old/models (3.00 GB)");
    expect(screen.getByTestId("stranded-card")).not.toHaveTextContent("duplicated");
    expect(screen.queryByRole("button", { name: "Merge into the current folder" })).toBeNull();
    expect(screen.getByRole("button", { name: "Delete" })).toBeEnabled();
  });
});
