// The little state the page keeps itself: which tab and settings section
// are shown, and the one toast.
import { errorText } from "../../lib/backend";
import { problemKey } from "../../lib/problems";
import { DEFAULT_TOAST_MS, LONG_TOAST_MS, type ShowFailure, type ShowToast, type SliceContext } from "../sliceContext";

export type TabId = "ref2va" | "fl2va" | "image" | "upscale" | "avatar" | "swap" | "models" | "preflight" | "agent" | "settings";
export type SettingsSection = "general" | "performance" | "ai" | "updates" | "about";

export interface PageState {
  activeTab: TabId;
  settingsSection: SettingsSection;
  toast: string | null;
  /** The back end's own text of a failure the toast words for itself, shown behind "Details". */
  toastDetail: string | null;
}

export const initialPageState: PageState = {
  activeTab: "preflight",
  settingsSection: "general",
  toast: null,
  toastDetail: null,
};

export function createPageSlice({ get, set, t }: Pick<SliceContext, "get" | "set" | "t">) {
  const show = (text: string | null, detail: string | null, ms: number) => {
    set({ toast: text, toastDetail: detail });
    if (!text) return;
    setTimeout(() => {
      if (get().toast === text) set({ toast: null, toastDetail: null });
    }, ms);
  };
  const setToast: ShowToast = (text, ms = DEFAULT_TOAST_MS) => show(text, null, ms);
  // A failure the page knows (no way to the server, a refused folder) reads
  // as what to do next in the page's language, with the back end's text
  // behind the toast's details control, which needs the longer time to be
  // opened. Any other text is the back end's sentence for the user ("Prompt
  // cannot be empty") and is shown as it is.
  // With a lead in the page's words ("Could not save the video"), the text
  // after it is always the back end's and goes behind the details.
  const showFailure: ShowFailure = (err, ms = DEFAULT_TOAST_MS, lead) => {
    const raw = errorText(err);
    const key = problemKey("network", raw);
    if (key === "errors.retry" && !lead) show(raw, null, ms);
    else show(lead ? `${lead}: ${t(key)}` : t(key), raw.trim() === "" ? null : raw, Math.max(ms, LONG_TOAST_MS));
  };

  return {
    setSettingsSection: (settingsSection: SettingsSection) => set({ settingsSection }),
    setActiveTab: (activeTab: TabId) => set({ activeTab }),
    openSettingsSection: (settingsSection: SettingsSection) => set({ activeTab: "settings", settingsSection }),
    setToast,
    showFailure,
  };
}
