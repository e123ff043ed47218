// What the models folder holds: the overview, downloads, local LoRAs and the
// quantisation chosen on the models screen.
import type * as T from "../../lib/types";
import type { SliceContext } from "../sliceContext";

export interface ModelsState {
  modelsOverview: T.ModelsOverview | null;
  quantOverride: T.QuantVariant | null;
  downloadTasks: Record<string, T.DownloadProgress>;
  loras: T.LocalFileEntry[];
  importingLora: boolean;
  loadingModels: boolean;
}

export const initialModelsState: ModelsState = {
  modelsOverview: null,
  quantOverride: null,
  downloadTasks: {},
  loras: [],
  importingLora: false,
  loadingModels: false,
};

const byFilename = (tasks: T.DownloadProgress[], into: Record<string, T.DownloadProgress> = {}) => {
  const map = { ...into };
  for (const task of tasks) map[task.filename] = task;
  return map;
};

export interface ModelsSliceDeps {
  /** The leftover-folder scan that follows every successful refresh. */
  refreshStranded: () => Promise<void>;
}

export function createModelsSlice({ api, t, get, set, inShell, setToast, showFailure }: SliceContext, deps: ModelsSliceDeps) {
  async function refreshModels(): Promise<void> {
    if (!inShell()) return;
    set({ loadingModels: true });
    try {
      const [modelsOverview, loras, downloads] = await Promise.all([
        api.getModelsOverview(get().quantOverride),
        api.listLocalLoras(),
        api.listModelDownloads(),
      ]);
      set({ modelsOverview, loras, downloadTasks: byFilename(downloads) });
    } finally {
      set({ loadingModels: false });
    }
    await deps.refreshStranded();
  }

  function upsertDownloadTask(task: T.DownloadProgress): void {
    set((s) => ({ downloadTasks: { ...s.downloadTasks, [task.filename]: task } }));
    if (task.state === "completed") refreshModels().catch(() => {});
  }

  async function setQuantOverride(quantOverride: T.QuantVariant | null): Promise<void> {
    set({ quantOverride });
    await refreshModels();
  }

  async function startDownloads(start: () => Promise<T.DownloadProgress[]>): Promise<boolean> {
    if (!inShell()) return false;
    try {
      const tasks = await start();
      set((s) => ({ downloadTasks: byFilename(tasks, s.downloadTasks) }));
      return true;
    } catch (err) {
      showFailure(err);
      return false;
    }
  }

  const downloadFeatureModels = (featureKey: string) => startDownloads(() => api.downloadFeatureModels(featureKey, get().quantOverride));
  const downloadSingleModel = (filename: string) => startDownloads(() => api.downloadSingleModel(filename));

  async function pauseDownload(filename: string): Promise<void> {
    if (!inShell()) return;
    set({ downloadTasks: byFilename(await api.pauseModelDownload(filename)) });
  }

  async function cancelDownload(filename: string, subfolder: string, deletePartial: boolean): Promise<void> {
    if (!inShell()) return;
    set({ downloadTasks: byFilename(await api.cancelModelDownload(filename, subfolder, deletePartial)) });
    await refreshModels();
  }

  async function saveHfToken(token: string): Promise<void> {
    if (!inShell()) return;
    await api.saveHfToken(token);
    await refreshModels();
  }

  async function importLora(): Promise<void> {
    if (!inShell() || get().importingLora) return;
    const path = await api.pickLoraFile();
    if (!path) return;
    const name = path.split(/[\\/]/).pop() ?? path;
    if (get().loras.some((l) => l.filename.toLowerCase() === name.toLowerCase())) {
      setToast(t("models.loraExists", { name }));
      return;
    }
    set({ importingLora: true });
    try {
      const entry = await api.importLocalLora(path);
      setToast(t("models.loraImported", { name: entry.filename }));
      await refreshModels();
    } catch (err) {
      showFailure(err);
    } finally {
      set({ importingLora: false });
    }
  }

  /** True once the file is gone; a failure has been shown as a toast. */
  async function deleteModelFile(subfolder: string, filename: string): Promise<boolean> {
    if (!inShell()) return false;
    try {
      await api.deleteModelFile(subfolder, filename);
    } catch (err) {
      showFailure(err);
      return false;
    }
    await refreshModels().catch((err) => showFailure(err));
    return true;
  }

  async function clearPellumCache(): Promise<number> {
    if (!inShell()) return 0;
    const freed = await api.clearPellumDiskCache();
    await refreshModels();
    return freed;
  }

  return {
    refreshModels,
    upsertDownloadTask,
    setQuantOverride,
    downloadFeatureModels,
    downloadSingleModel,
    pauseDownload,
    cancelDownload,
    saveHfToken,
    importLora,
    deleteModelFile,
    clearPellumCache,
  };
}
