import { createContext, useContext, useSyncExternalStore } from "react";
import { createAppStore, type AppState, type AppStore } from "./appStore";

/** The page's one store. */
export const appStore: AppStore = createAppStore();

/** Lets tests render components against a store of their own. */
export const AppStoreContext = createContext<AppStore>(appStore);

export function useStore(): AppStore {
  return useContext(AppStoreContext);
}

/**
 * Reads one slice of the state and re-renders when it changes by identity.
 * The selector must return values held in the state (or primitives), not
 * fresh objects.
 */
export function useAppStore<R>(selector: (state: AppState) => R): R {
  const store = useStore();
  return useSyncExternalStore(store.subscribe, () => selector(store.getState()));
}

export function useAppActions(): AppStore["actions"] {
  return useStore().actions;
}
