// The little state the page keeps itself: which tab and settings section
// are shown, and the one toast.
import { DEFAULT_TOAST_MS, type ShowToast, type SliceContext } from "../sliceContext";

export type TabId = "ref2va" | "fl2va" | "image" | "upscale" | "avatar" | "swap" | "models" | "preflight" | "agent" | "settings";
export type SettingsSection = "general" | "performance" | "ai" | "updates" | "about";

export interface PageState {
  activeTab: TabId;
  settingsSection: SettingsSection;
  toast: string | null;
}

export const initialPageState: PageState = {
  activeTab: "preflight",
  settingsSection: "general",
  toast: null,
};

export function createPageSlice({ get, set }: Pick<SliceContext, "get" | "set">) {
  const setToast: ShowToast = (text, ms = DEFAULT_TOAST_MS) => {
    set({ toast: text });
    if (!text) return;
    setTimeout(() => {
      if (get().toast === text) set({ toast: null });
    }, ms);
  };

  return {
    setSettingsSection: (settingsSection: SettingsSection) => set({ settingsSection }),
    setActiveTab: (activeTab: TabId) => set({ activeTab }),
    openSettingsSection: (settingsSection: SettingsSection) => set({ activeTab: "settings", settingsSection }),
    setToast,
  };
}
