// The application's own updates: the last status and the dismissed banner.
import type * as T from "../../lib/types";
import type { SliceContext } from "../sliceContext";

export interface UpdaterState {
  updater: T.AppUpdateStatus | null;
  dismissedUpdateVersion: string | null;
}

export const initialUpdaterState: UpdaterState = {
  updater: null,
  dismissedUpdateVersion: null,
};

export function createUpdaterSlice({ set }: Pick<SliceContext, "set">) {
  return {
    setUpdater: (updater: T.AppUpdateStatus) => set({ updater }),
    dismissUpdate: (version: string) => set({ dismissedUpdateVersion: version }),
    clearDismissedUpdate: () => set({ dismissedUpdateVersion: null }),
  };
}
