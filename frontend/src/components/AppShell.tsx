import { Activity, Bot, Download, Film, Image, Layers, Mic, Power, Repeat2, Settings, Sparkles, type LucideIcon } from "lucide-react";
import { useMemo, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import logo from "../assets/logo.png";
import type { TabId } from "../store/appStore";
import { useAppActions, useAppStore } from "../store/useAppStore";
import { activeTabs, CREATION_TABS, engineReady, SYSTEM_TABS } from "./shellModel";
import { LanguageSwitch, Toast } from "./ShellParts";
import { SystemMonitor } from "./SystemMonitor";
import { cx, StatusDot } from "./ui";
import { useWindowWidth } from "./useWindowWidth";

export const TAB_ICONS: Record<TabId, LucideIcon> = {
  ref2va: Film,
  fl2va: Layers,
  image: Image,
  upscale: Sparkles,
  avatar: Mic,
  swap: Repeat2,
  models: Download,
  preflight: Activity,
  agent: Bot,
  settings: Settings,
};

const PRODUCT = "Zorvane AI Studio";

/** One tab of the top bar: a text button (creation tabs) or an icon button named by its label. */
function TabButton({
  tab,
  current,
  label,
  icon = false,
  onOpen,
  children,
}: {
  tab: TabId;
  current: boolean;
  label: string;
  icon?: boolean;
  onOpen: (tab: TabId) => void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      title={label}
      aria-label={icon ? label : undefined}
      aria-current={current ? "page" : undefined}
      onClick={() => onOpen(tab)}
      className={cx(
        "relative flex h-8 items-center rounded-lg transition-colors",
        icon ? "w-8 justify-center" : "gap-1.5 px-2.5 text-xs",
        current
          ? cx("bg-[var(--bg-active)] text-[var(--text-primary)]", !icon && "font-bold")
          : "text-[var(--text-secondary)] hover:bg-[var(--bg-hover)]",
      )}
    >
      {children}
    </button>
  );
}

/** The frame of the application: the top bar, then banners, the screen and the toast. */
export function AppShell({ banners, children }: { banners?: ReactNode; children: ReactNode }) {
  const { t } = useTranslation();
  const actions = useAppActions();
  const activeTab = useAppStore((s) => s.activeTab);
  const jobs = useAppStore((s) => s.renderJobs);
  const telemetry = useAppStore((s) => s.telemetry);
  const hardware = useAppStore((s) => s.hardware);
  const engineStatus = useAppStore((s) => s.engineStatus);
  const wide = useWindowWidth() >= 1536;

  const busyTabs = useMemo(() => activeTabs(jobs), [jobs]);
  const rendering = !!telemetry?.activeEngineRunning;
  const ready = engineReady(engineStatus, hardware);

  const release = () => {
    actions
      .panicRelease()
      .then((stopped) => actions.setToast(t(stopped ? "topbar.releasedToast" : "topbar.idleToast")))
      .catch(() => {});
  };

  return (
    <div className="flex h-full w-full flex-col">
      <header className="flex h-12 shrink-0 items-center gap-1 border-b border-[var(--border-subtle)] bg-[var(--bg-surface)] px-3">
        <div className="mr-3 flex items-center gap-2" title={PRODUCT}>
          <img src={logo} alt="" className="h-6 w-6 rounded-md" />
          {wide ? <span className="display-title text-sm tracking-normal">{PRODUCT}</span> : null}
        </div>
        <nav className="flex items-center gap-0.5">
          {CREATION_TABS.map((tab) => (
            <TabButton key={tab} tab={tab} current={tab === activeTab} label={t(`nav.${tab}`)} onOpen={actions.setActiveTab}>
              {t(`navShort.${tab}`, { lng: "en" })}
              {busyTabs.has(tab) ? <StatusDot tone="active" pulse /> : null}
            </TabButton>
          ))}
        </nav>
        <div className="flex-1" />
        <SystemMonitor />
        <button
          type="button"
          title={t("topbar.panicRelease")}
          aria-label={t("topbar.panicRelease")}
          onClick={release}
          className={cx(
            "flex h-8 w-8 items-center justify-center rounded-lg hover:bg-[var(--bg-hover)]",
            rendering ? "text-[var(--status-err)]" : "text-[var(--text-secondary)]",
          )}
        >
          <Power size={16} />
        </button>
        <span className="mx-1.5 h-5 w-px bg-[var(--border-subtle)]" aria-hidden="true" />
        {SYSTEM_TABS.map((tab) => {
          const Icon = TAB_ICONS[tab];
          return (
            <TabButton key={tab} tab={tab} current={tab === activeTab} label={t(`nav.${tab}`)} onOpen={actions.setActiveTab} icon>
              <Icon size={16} />
              {tab === "preflight" && engineStatus ? (
                <StatusDot tone={ready ? "ok" : "warn"} className="absolute top-1.5 right-1.5" />
              ) : null}
            </TabButton>
          );
        })}
        <LanguageSwitch className="ml-1" />
      </header>
      <main className="relative flex min-h-0 flex-1 flex-col">
        {banners}
        <div className="relative min-h-0 flex-1">{children}</div>
        <Toast />
      </main>
    </div>
  );
}
