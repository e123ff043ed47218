import { useEffect, useState } from "react";
import * as backend from "../lib/backend";
import { markOnce } from "../lib/marks";
import { screens as defaultScreens, type Screens } from "../screens/registry";
import { useAppStore, useStore } from "../store/useAppStore";
import { AppShell } from "./AppShell";
import { CREATION_TABS, isCreationTab, SYSTEM_TABS } from "./shellModel";
import { TabPanel } from "./TabPanel";

export type RootBackend = Pick<
  typeof backend,
  | "isDesktopShell"
  | "updaterStatus"
  | "onLiveTelemetry"
  | "onUpdaterStatus"
  | "onEngineInstallProgress"
  | "onModelDownloadProgress"
  | "onModelsMoveProgress"
  | "onJobUpdated"
  | "onJobLog"
  | "onJobHistorySaveFailed"
>;

const BLANK_CANVAS_MS = 5_000;
const ENGINE_REFRESH_GAP_MS = 60_000;

/** Starts the store, follows the back end's events and chooses what the window shows. */
export function AppRoot({ api = backend, screens = defaultScreens }: { api?: RootBackend; screens?: Screens }) {
  const store = useStore();
  const { actions } = store;
  const settings = useAppStore((s) => s.settings);
  const bootstrapFailed = useAppStore((s) => s.bootstrapFailed);
  const activeTab = useAppStore((s) => s.activeTab);
  const [waitedLong, setWaitedLong] = useState(false);

  useEffect(() => {
    let gone = false;
    const unsubscribers: (() => void)[] = [];
    const keep = (subscription: Promise<() => void>) => {
      subscription.then(
        (unsubscribe) => (gone ? unsubscribe() : unsubscribers.push(unsubscribe)),
        () => {}, // a refused subscription keeps nothing
      );
    };
    const timer = setTimeout(() => setWaitedLong(true), BLANK_CANVAS_MS);

    void actions.bootstrap();
    if (!api.isDesktopShell()) {
      return () => {
        gone = true;
        clearTimeout(timer);
      };
    }

    let lastEngineRefresh = Date.now();
    keep(
      api.onLiveTelemetry((telemetry) => {
        actions.setTelemetry(telemetry);
        markOnce("zorvane:live-telemetry-shown");
      }),
    );
    keep(
      api.onUpdaterStatus((status) => {
        actions.setUpdater(status);
        if (Date.now() - lastEngineRefresh >= ENGINE_REFRESH_GAP_MS) {
          lastEngineRefresh = Date.now();
          actions.refreshEngineStatus().catch(() => {});
        }
      }),
    );
    api.updaterStatus().then(
      (status) => !gone && actions.setUpdater(status),
      () => {},
    );
    keep(api.onEngineInstallProgress(actions.setEngineProgress));
    keep(api.onModelDownloadProgress(actions.upsertDownloadTask));
    keep(api.onModelsMoveProgress(actions.setRelocationProgress));
    keep(api.onJobUpdated(actions.upsertRenderJob));
    keep(api.onJobLog(actions.appendJobLog));
    keep(api.onJobHistorySaveFailed(actions.jobHistorySaveFailed));

    const refreshJobs = () => actions.refreshStudioData().catch(() => {});
    const onVisibility = () => document.visibilityState === "visible" && refreshJobs();
    window.addEventListener("focus", refreshJobs);
    document.addEventListener("visibilitychange", onVisibility);

    return () => {
      gone = true;
      clearTimeout(timer);
      window.removeEventListener("focus", refreshJobs);
      document.removeEventListener("visibilitychange", onVisibility);
      unsubscribers.splice(0).forEach((unsubscribe) => unsubscribe());
    };
  }, [actions, api]);

  // The job list is re-read whenever a creation tab is opened.
  useEffect(() => {
    if (api.isDesktopShell() && isCreationTab(activeTab)) actions.refreshStudioData().catch(() => {});
  }, [activeTab, actions, api]);

  const overlays = (screens.overlays ?? []).map((Overlay, i) => <Overlay key={i} />);
  const Wizard = screens.setupWizard;

  if (settings && settings.setupCompleted === false && Wizard) {
    return (
      <>
        <Wizard />
        {overlays}
      </>
    );
  }

  if (!settings && api.isDesktopShell() && !bootstrapFailed && !waitedLong) {
    return (
      <>
        <div className="h-full w-full bg-[var(--bg-canvas)]" data-testid="blank-canvas" />
        {overlays}
      </>
    );
  }

  const Banners = screens.banners;
  return (
    <>
      <AppShell banners={Banners ? <Banners /> : null}>
        {CREATION_TABS.map((tab) => {
          const Screen = screens.creation[tab];
          return (
            <TabPanel key={tab} active={activeTab === tab}>
              {Screen ? <Screen /> : null}
            </TabPanel>
          );
        })}
        {SYSTEM_TABS.map((tab) => {
          const Screen = screens.system[tab];
          return activeTab === tab && Screen ? <Screen key={tab} /> : null;
        })}
      </AppShell>
      {overlays}
    </>
  );
}
