// The application settings and the first-run setup flag they carry.
import { errorText } from "../../lib/backend";
import type * as T from "../../lib/types";
import type { SliceContext } from "../sliceContext";

export interface SettingsState {
  settings: T.AppSettings | null;
}

export const initialSettingsState: SettingsState = {
  settings: null,
};

export interface SettingsSliceDeps {
  /** Saved settings can change what the hardware and models reads answer. */
  refreshHardware: () => Promise<void>;
  refreshModels: () => Promise<void>;
}

export function createSettingsSlice({ api, get, set, inShell, setToast }: SliceContext, deps: SettingsSliceDeps) {
  /** Saves the settings; the models folder is kept (it changes only through a move). */
  async function saveSettings(next: T.AppSettings): Promise<void> {
    const current = get().settings;
    const record = current ? { ...next, modelsDir: current.modelsDir } : next;
    if (!inShell()) {
      set({ settings: record });
      return;
    }
    set({ settings: await api.updateSettings(record) });
    // The save has happened: a failed re-read afterwards must not report it as failed.
    await Promise.allSettled([deps.refreshHardware(), deps.refreshModels()]);
  }

  async function completeSetup(): Promise<void> {
    const { settings, activeTab } = get();
    if (!settings) return;
    set({ activeTab: "ref2va" });
    try {
      await saveSettings({ ...settings, setupCompleted: true });
    } catch (err) {
      set({ activeTab });
      setToast(errorText(err));
    }
  }

  async function reopenSetup(): Promise<void> {
    const settings = get().settings;
    if (!settings) return;
    try {
      await saveSettings({ ...settings, setupCompleted: false });
    } catch (err) {
      setToast(errorText(err));
    }
  }

  return { saveSettings, completeSetup, reopenSetup };
}
