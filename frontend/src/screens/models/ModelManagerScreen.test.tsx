import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import i18n from "../../i18n";
import type * as T from "../../lib/types";
import { createAppStore } from "../../store/appStore";
import { AppStoreContext } from "../../store/useAppStore";
import { KEYRING_WAIT_MS } from "../../components/KeyringWait";
import { deferred, fakeBackend, sampleDownload, sampleOverview, sampleSettings } from "../../test/fakeBackend";
import { installFakeShell, type ShellMessage } from "../../test/fakeShell";
import { ModelManagerScreen } from "./ModelManagerScreen";
import { ModelLicenceDialog } from "../../components/models/ModelLicenceDialog";

const GB = 1024;
const entry = (id: string, filename: string, approxSizeMb: number, over: Partial<T.ModelEntryStatus> = {}): T.ModelEntryStatus => ({
  id,
  displayName: id,
  subfolder: "diffusion_models",
  filename,
  hfRepo: "org/repo",
  approxSizeMb,
  installed: false,
  installedBytes: 0,
  partialBytes: 0,
  ...over,
});

const ideoFiles = [
  entry("ideogram_dit", "ideo_dit.safetensors", 8 * GB),
  entry("ideogram_text_encoder", "ideo_te.safetensors", 3 * GB),
  entry("ideogram_vae", "ideo_vae.safetensors", 1 * GB),
];
const upscaleFiles = [entry("relay_dit", "relay.safetensors", 2 * GB), entry("relay_vae", "relay_vae.safetensors", 1 * GB)];

const feature = (featureKey: string, models: T.ModelEntryStatus[], over: Partial<T.FeatureReadiness> = {}): T.FeatureReadiness => ({
  featureKey,
  ready: models.every((m) => m.installed),
  missingCount: models.filter((m) => !m.installed).length,
  missingApproxMb: models.filter((m) => !m.installed).reduce((a, m) => a + m.approxSizeMb, 0),
  hasEnoughDiskSpace: true,
  models,
  ...over,
});

function overview(over: Partial<T.ModelsOverview> = {}, freeGb = 500): T.ModelsOverview {
  const base = sampleOverview();
  const installed = entry("h3_vae", "h3_vae.safetensors", 1 * GB, { installed: true, installedBytes: 1_073_741_824 });
  return {
    ...base,
    features: [feature("h3_image", [installed]), feature("upscale", upscaleFiles), feature("ideogram_image", ideoFiles)],
    allModels: [installed, ...upscaleFiles, ...ideoFiles],
    storage: { ...base.storage, diskAvailableGb: freeGb },
    ...over,
  };
}

let shell: ReturnType<typeof installFakeShell>;
let licence: (m: ShellMessage) => unknown;

function setup(prepare?: (api: ReturnType<typeof fakeBackend>) => void, Screen = ModelManagerScreen) {
  const api = fakeBackend();
  api.getModelsOverview.mockResolvedValue(overview());
  prepare?.(api);
  const store = createAppStore(api);
  store.setState({ settings: sampleSettings(), modelsOverview: overview() });
  render(
    <AppStoreContext.Provider value={store}>
      <Screen />
    </AppStoreContext.Provider>,
  );
  return { api, store };
}

const licenceStatus = (accepted: boolean) => ({
  key: "ideogram46",
  accepted,
  acceptedVersion: null,
  acceptedAt: null,
  currentVersion: "2026-01",
  licenseUrl: "https://example.org/licence",
});

const card = (key: string) => document.querySelector(`[data-feature="${key}"]`) as HTMLElement;
const row = (filename: string) => document.querySelector(`[data-model="${filename}"]`) as HTMLElement;

beforeEach(async () => {
  await i18n.changeLanguage("en");
  licence = () => licenceStatus(false);
  shell = installFakeShell((m) => (m.cmd === "get_model_license_status" ? licence(m) : null));
});

afterEach(() => {
  shell.remove();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe("feature cards", () => {
  it("show ready, the combined progress while every missing file downloads, and the download button otherwise", async () => {
    const { api, store } = setup();
    expect(card("h3_image")).toHaveTextContent("Ready to Use");
    expect(within(card("upscale")).getByRole("button")).toHaveTextContent("Download Missing for Mode (3.00 GB)");

    const MIB = 1_048_576;
    act(() =>
      store.setState({
        downloadTasks: {
          "relay.safetensors": sampleDownload("relay.safetensors", { downloadedBytes: 1024 * MIB, totalBytes: 2048 * MIB }),
          "relay_vae.safetensors": sampleDownload("relay_vae.safetensors", { state: "queued", downloadedBytes: 0, totalBytes: 0 }),
        },
      }),
    );
    expect(within(card("upscale")).getByRole("button")).toHaveTextContent("Downloading 33%");
    expect(within(card("upscale")).getByRole("button")).toBeDisabled();

    act(() =>
      store.setState((s) => ({
        downloadTasks: { ...s.downloadTasks, "relay_vae.safetensors": sampleDownload("relay_vae.safetensors", { state: "paused" }) },
      })),
    );
    const button = within(card("upscale")).getByRole("button");
    expect(button).toHaveTextContent("Download Missing for Mode");
    await act(async () => fireEvent.click(button));
    expect(api.downloadFeatureModels).toHaveBeenCalledWith("upscale", null);
  });

  it("a feature without room cannot download", () => {
    const { store } = setup();
    act(() =>
      store.setState({ modelsOverview: overview({ features: [feature("upscale", upscaleFiles, { hasEnoughDiskSpace: false })] }) }),
    );
    expect(within(card("upscale")).getByRole("button")).toHaveTextContent("Not enough free disk space");
    expect(within(card("upscale")).getByRole("button")).toBeDisabled();
  });
});

describe("licence gate", () => {
  it("opens the licence dialog instead of downloading an Ideogram file, and downloads once accepted", async () => {
    const { api } = setup((a) => a.downloadFeatureModels.mockResolvedValue([]));
    await act(async () => fireEvent.click(within(row("ideo_vae.safetensors")).getByRole("button")));
    expect(api.downloadSingleModel).not.toHaveBeenCalled();
    const dialog = await screen.findByRole("dialog", { name: "Install Ideogram 4.6" });
    expect(dialog).toHaveTextContent("12.00 GB");

    const accept = within(dialog).getByRole("button", { name: /Accept and download/ });
    expect(accept).toBeDisabled();
    fireEvent.click(within(dialog).getByRole("checkbox"));
    await act(async () => fireEvent.click(accept));
    expect(shell.messages.find((m) => m.cmd === "accept_model_license")?.args).toEqual({ key: "ideogram46", version: "2026-01" });
    expect(api.downloadFeatureModels).toHaveBeenCalledWith("ideogram_image", null);
    expect(screen.queryByRole("dialog")).toBeNull();

    licence = () => licenceStatus(true);
    await act(async () => fireEvent.click(within(card("ideogram_image")).getByRole("button")));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(api.downloadFeatureModels).toHaveBeenCalledTimes(2);
  });

  it("a failed status question counts as not accepted: the dialog shows why and cannot accept", async () => {
    licence = () => {
      throw new Error("licence store unreadable");
    };
    const { api } = setup();
    await act(async () => fireEvent.click(within(card("ideogram_image")).getByRole("button")));
    const dialog = await screen.findByRole("dialog");
    expect(await within(dialog).findByText("licence store unreadable")).toBeInTheDocument();
    fireEvent.click(within(dialog).getByRole("checkbox"));
    expect(within(dialog).getByRole("button", { name: /Accept and download/ })).toBeDisabled();
    expect(api.downloadFeatureModels).not.toHaveBeenCalled();
  });

  it("lists and sums only the files still to download", async () => {
    const { store } = setup(undefined, () => <ModelLicenceDialog onClose={() => {}} />);
    const [dit, te, vae] = ideoFiles;
    const oneMissing = [{ ...dit!, installed: true, installedBytes: 8 * 1_073_741_824 }, { ...te!, installed: true }, vae!];
    act(() => store.setState({ modelsOverview: overview({ features: [feature("ideogram_image", oneMissing)] }) }));
    const dialog = screen.getByRole("dialog");
    const rows = within(dialog)
      .getAllByRole("row")
      .map((r) => r.textContent);
    expect(rows).toEqual(["ideogram_vae1.00 GB", "Total1.00 GB"]);
    expect(within(dialog).getByRole("button", { name: /Accept and download/ })).toHaveTextContent("Accept and download (1.00 GB)");
  });

  it.each<[string, T.ModelsOverview | null, boolean]>([
    ["10 GB free for 12 GB missing", overview({}, 10), false],
    ["free space unknown", null, true],
  ])("the dialog with %s can accept: %s", async (_name, ov, canAccept) => {
    const { store } = setup(undefined, () => <ModelLicenceDialog onClose={() => {}} />);
    act(() => store.setState({ modelsOverview: ov }));
    const dialog = screen.getByRole("dialog");
    await within(dialog).findByText("Read the full agreement");
    fireEvent.click(within(dialog).getByRole("checkbox"));
    expect(
      within(dialog)
        .getByRole("button", { name: /Accept and download/ })
        .hasAttribute("disabled"),
    ).toBe(!canAccept);
    expect(within(dialog).queryByText("Not enough free space in the models folder.") === null).toBe(canAccept);
  });
});

describe("file lists and downloads", () => {
  it("labels a partial file Resume, shows a spinner while it downloads, and deletes after confirmation", async () => {
    const { api, store } = setup();
    act(() =>
      store.setState({
        modelsOverview: overview({
          allModels: [
            entry("relay_dit", "relay.safetensors", 2 * GB, { partialBytes: 5 * 1_048_576 }),
            entry("h3_vae", "h3_vae.safetensors", GB, { installed: true, installedBytes: 1_073_741_824 }),
          ],
        }),
      }),
    );
    expect(row("relay.safetensors")).toHaveTextContent("org/repo • relay.safetensors • paused 5.0 MB");
    expect(within(row("relay.safetensors")).getByRole("button")).toHaveTextContent("Resume");
    act(() => store.setState({ downloadTasks: { "relay.safetensors": sampleDownload("relay.safetensors", { percent: 41.7 }) } }));
    expect(within(row("relay.safetensors")).getByRole("button")).toHaveTextContent("42%");
    expect(within(row("relay.safetensors")).getByRole("button")).toBeDisabled();

    const confirm = vi.spyOn(window, "confirm").mockReturnValue(true);
    await act(async () => fireEvent.click(within(row("h3_vae.safetensors")).getByRole("button", { name: "Delete" })));
    expect(confirm).toHaveBeenCalledWith("Delete h3_vae.safetensors to reclaim disk space?");
    expect(api.deleteModelFile).toHaveBeenCalledWith("diffusion_models", "h3_vae.safetensors");
    expect(store.getState().toast).toBe("Deleted h3_vae.safetensors");
  });

  it("active downloads pause, resume and cancel with the partial file removed", async () => {
    const { api, store } = setup();
    act(() =>
      store.setState({
        downloadTasks: {
          a: sampleDownload("a", { displayName: "Relay DiT" }),
          b: sampleDownload("b", { state: "failed", error: "checksum mismatch", subfolder: "vae" }),
          c: sampleDownload("c", { state: "completed" }),
        },
      }),
    );
    const list = screen.getByTestId("active-downloads");
    expect(list).toHaveTextContent("Active Downloads (2)");
    // A failed download says what to do; its own text is folded under Details.
    expect(list).toHaveTextContent(i18n.t("errors.retry"));
    expect(within(list).getByTestId("error-details")).toHaveTextContent("checksum mismatch");
    const a = list.querySelector('[data-download="a"]') as HTMLElement;
    const b = list.querySelector('[data-download="b"]') as HTMLElement;
    api.pauseModelDownload.mockRejectedValue(new Error("no such download"));
    await act(async () => fireEvent.click(within(a).getByRole("button", { name: "Pause" })));
    expect(api.pauseModelDownload).toHaveBeenCalledWith("a");
    expect(store.getState().toast).toBeNull();
    await act(async () => fireEvent.click(within(b).getByRole("button", { name: "Resume" })));
    expect(api.downloadSingleModel).toHaveBeenCalledWith("b");
    await act(async () => fireEvent.click(within(b).getByRole("button", { name: "Cancel download" })));
    expect(api.cancelModelDownload).toHaveBeenCalledWith("b", "vae", true);
  });
});

describe("header and storage", () => {
  it("saves the hub token and closes the row; a refused save keeps the row and its text", async () => {
    const { api, store } = setup();
    api.saveHfToken.mockRejectedValueOnce(new Error("credential store locked"));
    fireEvent.click(screen.getByRole("button", { name: "HF Token" }));
    const field = screen.getByLabelText("HF Token");
    fireEvent.change(field, { target: { value: " hf_abc " } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Save Token" })));
    expect(screen.getByLabelText("HF Token")).toHaveValue(" hf_abc ");
    expect(store.getState().toast).toBeNull();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Save Token" })));
    expect(api.saveHfToken).toHaveBeenLastCalledWith(" hf_abc ");
    expect(screen.queryByLabelText("HF Token")).toBeNull();
    expect(store.getState().toast).toBe("HF Token Saved");
  });

  it("says while the overview or a token save waits on the keyring that it does, and clears it on the answer", async () => {
    vi.useFakeTimers();
    const { api } = setup();
    const waitText = () => screen.queryByText(i18n.t("keyring.waiting"));
    const overviewRead = deferred<T.ModelsOverview>();
    api.getModelsOverview.mockReturnValueOnce(overviewRead.promise);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Refresh" })));
    await act(async () => void vi.advanceTimersByTime(KEYRING_WAIT_MS + 100));
    expect(waitText()).toBeInTheDocument();
    await act(async () => overviewRead.resolve(overview()));
    expect(waitText()).toBeNull();

    const save = deferred<unknown>();
    api.saveHfToken.mockReturnValueOnce(save.promise);
    fireEvent.click(screen.getByRole("button", { name: "HF Token" }));
    fireEvent.change(screen.getByLabelText("HF Token"), { target: { value: "hf_abc" } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Save Token" })));
    expect(screen.getByRole("button", { name: "Save Token" })).toBeDisabled();
    await act(async () => void vi.advanceTimersByTime(KEYRING_WAIT_MS + 100));
    expect(waitText()).toBeInTheDocument();
    await act(async () => save.resolve(true));
    expect(waitText()).toBeNull();
    expect(screen.queryByLabelText("HF Token")).toBeNull();
  });

  it("choosing NVFP4 re-reads the overview for it; clearing the cache says what it freed", async () => {
    const { api, store } = setup((a) => a.clearPellumDiskCache.mockResolvedValue(3 * 1024 ** 3));
    await act(async () => fireEvent.click(screen.getByRole("radio", { name: "NVFP4 (RTX 50)" })));
    expect(api.getModelsOverview).toHaveBeenLastCalledWith("nvfp4");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Clear pellum Cache" })));
    expect(store.getState().toast).toBe("Cache cleared, reclaimed 3.00 GB");
  });

  it("Move Models Folder asks for a folder starting at the current one and plans the move", async () => {
    shell.remove();
    shell = installFakeShell((m) => (m.cmd === "shell:open_dialog" ? "/mnt/big/models" : null));
    const { api } = setup();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Move Models Folder" })));
    expect(shell.messages.find((m) => m.cmd === "shell:open_dialog")?.args).toMatchObject({
      directory: true,
      defaultPath: "/home/u/models",
    });
    expect(api.planModelsMove).toHaveBeenCalledWith("/mnt/big/models");
  });
});
