// The application settings and the first-run setup flag they carry.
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

/** The two languages of the page: "en", and Thai for any other code. */
export const pageLanguageOf = (code: string | null | undefined): "th" | "en" => (code === "en" ? "en" : "th");

export function createSettingsSlice({ api, get, set, inShell, language, showFailure }: SliceContext, deps: SettingsSliceDeps) {
  /**
   * Saves the settings; the models folder is kept (it changes only through a
   * move) and the language is the one the page shows, so what is saved is
   * what the next start shows.
   */
  async function saveSettings(next: T.AppSettings): Promise<void> {
    const current = get().settings;
    const shown = { ...next, language: pageLanguageOf(language.current()) };
    const record = current ? { ...shown, modelsDir: current.modelsDir } : shown;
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
      showFailure(err);
    }
  }

  async function reopenSetup(): Promise<void> {
    const settings = get().settings;
    if (!settings) return;
    try {
      await saveSettings({ ...settings, setupCompleted: false });
    } catch (err) {
      showFailure(err);
    }
  }

  /**
   * Switches the page to `code` and saves it at once (the top bar's and the
   * wizard's switch, the settings screen's choice). A refused save switches
   * the page back, so the page never shows a language the next start loses.
   */
  async function chooseLanguage(code: "th" | "en"): Promise<void> {
    const before = pageLanguageOf(language.current());
    await language.change(code);
    const settings = get().settings;
    if (!settings || !inShell() || settings.language === code) return;
    try {
      set({ settings: await api.updateSettings({ ...settings, language: code }) });
    } catch (err) {
      await language.change(before);
      showFailure(err);
    }
  }

  return { saveSettings, completeSetup, reopenSetup, chooseLanguage };
}
