// A screen whose code is its own chunk, fetched the first time the screen
// is shown. It is not a React.lazy under Suspense: a suspended screen's
// content is revealed no sooner than 300 ms after its (empty) fallback,
// which a tab opened for the first time would show as a blank pause. The
// root draws nothing in its place until the code is here, then the screen.
import type { ComponentType } from "react";

export interface LazyScreen {
  /** Fetches the code once; a failed fetch is forgotten, so the next showing tries again. */
  load: () => Promise<ComponentType>;
  /** The screen, once its code is here. */
  loaded?: ComponentType;
}

export function lazyScreen<M>(fetch: () => Promise<M>, pick: (module: M) => ComponentType): LazyScreen {
  let loading: Promise<ComponentType> | null = null;
  const entry: LazyScreen = {
    load: () =>
      (loading ??= fetch().then(
        (module) => (entry.loaded = pick(module)),
        (err: unknown) => {
          loading = null;
          throw err;
        },
      )),
  };
  return entry;
}

export const isLazyScreen = (screen: ComponentType | LazyScreen): screen is LazyScreen => "load" in screen;
