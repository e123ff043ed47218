import { useEffect, useState, type ComponentType } from "react";
import { flushSync } from "react-dom";
import * as backend from "../lib/backend";
import { markOnce, markOnceDrawn, markOnceNow } from "../lib/marks";
import { screens as defaultScreens, type Screens } from "../screens/registry";
import { useAppStore, useStore } from "../store/useAppStore";
import { AppShell } from "./AppShell";
import { isLazyScreen, type LazyScreen } from "./lazyScreen";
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

/** Set once the application's first screen (top bar and the open tab's screen) has been drawn. */
export const FIRST_SCREEN_MARK = "zorvane:first-screen-shown";
/** Set when that screen is in the page, before its first frame is drawn. */
const FIRST_SCREEN_COMMITTED_MARK = "zorvane:first-screen-committed";

function FirstScreenMark() {
  useEffect(() => {
    markOnceNow(FIRST_SCREEN_COMMITTED_MARK);
    markOnceDrawn(FIRST_SCREEN_MARK);
  }, []);
  return null;
}

/** A screen of the root, drawn once its code is here; the first one shown sets the first-screen mark. */
function LoadedScreen({ screen, active }: { screen?: ComponentType | LazyScreen; active: boolean }) {
  const [Screen, setScreen] = useState(() => (screen && isLazyScreen(screen) ? screen.loaded : screen));
  useEffect(() => {
    if (Screen || !screen || !isLazyScreen(screen)) return;
    let gone = false;
    screen.load().then(
      // Drawn as a tab opened by a click is (a synchronous render): its
      // effects, such as the drop zones it registers, have run by the time
      // it shows.
      (loaded) => !gone && flushSync(() => setScreen(() => loaded)),
      (err: unknown) => console.error("screen failed to load:", err),
    );
    return () => {
      gone = true;
    };
  }, [Screen, screen]);
  if (!Screen) return null;
  return (
    <>
      <Screen />
      {active ? <FirstScreenMark /> : null}
    </>
  );
}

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
        <LoadedScreen screen={Wizard} active />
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
              <LoadedScreen screen={Screen} active={activeTab === tab} />
            </TabPanel>
          );
        })}
        {SYSTEM_TABS.map((tab) => {
          const Screen = screens.system[tab];
          return activeTab === tab && Screen ? <LoadedScreen key={tab} screen={Screen} active /> : null;
        })}
      </AppShell>
      {overlays}
    </>
  );
}
