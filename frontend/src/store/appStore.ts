// AppStore: everything the back end last reported plus the little state the
// page keeps itself. Actions call the back end through BackendApi and write
// the answers back; event deliveries come in through the handler actions.
//
// The state and actions are built from one slice per area (slices/): each
// slice owns the fields of its state type and the actions on them. Slices
// that need another's action get it handed in, so the order below is the
// order of their needs; the one loop (a models refresh ends with a leftover
// scan, a finished move refreshes the models) is closed by a late call.
import i18n from "../i18n";
import * as backend from "../lib/backend";
import { createStore, type Store } from "./createStore";
import type { PageLanguage, SliceContext, StoreBackend, Translate } from "./sliceContext";
import { createEngineSlice, initialEngineState, type EngineState } from "./slices/engine";
import { createHardwareSlice, initialHardwareState, type HardwareState } from "./slices/hardware";
import { createJobsSlice, initialJobsState, type JobsState } from "./slices/jobs";
import { createModelsSlice, initialModelsState, type ModelsState } from "./slices/models";
import { createPageSlice, initialPageState, type PageState } from "./slices/page";
import { createRelocationSlice, initialRelocationState, type RelocationState } from "./slices/relocation";
import { createSettingsSlice, initialSettingsState, type SettingsState } from "./slices/settings";
import { createStartupSlice, initialStartupState, type StartupState } from "./slices/startup";
import { createUpdaterSlice, initialUpdaterState, type UpdaterState } from "./slices/updater";

export type { PageLanguage, StoreBackend, Translate } from "./sliceContext";
export type { TabId, SettingsSection } from "./slices/page";
export type { EngineAutoUpdate } from "./slices/engine";
export { moveBlocker, moveRunning, moveTextKey, type MoveBlocker } from "./slices/relocation";

export interface AppState
  extends PageState, SettingsState, HardwareState, EngineState, ModelsState, JobsState, RelocationState, UpdaterState, StartupState {}

export const initialAppState: AppState = {
  ...initialPageState,
  ...initialSettingsState,
  ...initialHardwareState,
  ...initialEngineState,
  ...initialModelsState,
  ...initialJobsState,
  ...initialRelocationState,
  ...initialUpdaterState,
  ...initialStartupState,
};

const i18nLanguage: PageLanguage = {
  current: () => i18n.language,
  change: (code) => i18n.changeLanguage(code),
};

export function createAppStore(
  api: StoreBackend = backend,
  t: Translate = (key, values) => i18n.t(key, values),
  language: PageLanguage = i18nLanguage,
) {
  const store: Store<AppState> = createStore({ ...initialAppState });
  const base = { api, t, language, get: store.getState, set: store.setState, inShell: () => api.isDesktopShell() };
  const page = createPageSlice(base);
  const ctx: SliceContext = { ...base, setToast: page.setToast, showFailure: page.showFailure };

  const updater = createUpdaterSlice(ctx);
  const hardware = createHardwareSlice(ctx);
  const engine = createEngineSlice(ctx);
  const jobs = createJobsSlice(ctx);
  const relocation = createRelocationSlice(ctx, {
    refreshModels: () => models.refreshModels(),
    refreshHardware: hardware.refreshHardware,
  });
  const models = createModelsSlice(ctx, { refreshStranded: relocation.refreshStranded });
  const settings = createSettingsSlice(ctx, { refreshHardware: hardware.refreshHardware, refreshModels: models.refreshModels });
  const startup = createStartupSlice(ctx, {
    refreshHardware: hardware.refreshHardware,
    refreshEngineStatus: engine.refreshEngineStatus,
    refreshModels: models.refreshModels,
    refreshStudioData: jobs.refreshStudioData,
    runPostUpdateEngineUpdate: engine.runPostUpdateEngineUpdate,
  });

  const actions = joinSlices(page, updater, hardware, engine, jobs, relocation, models, settings, startup);
  return { ...store, actions };
}

type Joined<L extends object[]> = L extends [infer Head, ...infer Rest extends object[]] ? Head & Joined<Rest> : unknown;

/** The slices' actions in one record; an action name given by two slices would silently lose one, so it throws. */
function joinSlices<L extends object[]>(...slices: L): Joined<L> {
  const joined: Record<string, unknown> = {};
  for (const slice of slices) {
    for (const [name, action] of Object.entries(slice)) {
      if (name in joined) throw new Error(`two store slices define the action ${name}`);
      joined[name] = action;
    }
  }
  return joined as Joined<L>;
}

export type AppStore = ReturnType<typeof createAppStore>;
export type AppActions = AppStore["actions"];
