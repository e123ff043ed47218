import { Gauge, Globe, HardDrive, Info, Sparkles, type LucideIcon } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { UpdaterAboutCard } from "../../components/updater/UpdaterAboutCard";
import { Button, cx, StatusDot } from "../../components/ui";
import type { AppSettings } from "../../lib/types";
import type { SettingsSection } from "../../store/appStore";
import { useAppActions, useAppStore } from "../../store/useAppStore";
import { AboutPanel } from "./AboutPanel";
import { AiSection } from "./AiSection";
import { GeneralSection } from "./GeneralSection";
import { PerformanceSection } from "./PerformanceSection";
import { rebaseWorkingCopy, settingsChanged } from "./settingsModel";
import { useCopilotState } from "./useCopilotState";

const SECTIONS: { id: SettingsSection; label: string; Icon: LucideIcon }[] = [
  { id: "general", label: "settings.navGeneral", Icon: HardDrive },
  { id: "performance", label: "settings.navPerformance", Icon: Gauge },
  { id: "ai", label: "settings.navAi", Icon: Sparkles },
  { id: "updates", label: "settings.navUpdates", Icon: Globe },
  { id: "about", label: "settings.navAbout", Icon: Info },
];

export type EditSettings = (change: Partial<AppSettings>) => void;

/** The working copy of the settings: edited freely, saved as a whole, discarded at will. */
function useWorkingCopy(stored: AppSettings | null) {
  const [working, setWorking] = useState<AppSettings | null>(stored);
  const seen = useRef(stored);
  useEffect(() => {
    const before = seen.current;
    seen.current = stored;
    if (!stored || stored === before) return;
    setWorking((w) => (w && before ? rebaseWorkingCopy(w, before, stored) : stored));
  }, [stored]);
  const edit: EditSettings = (change) => setWorking((w) => (w ? { ...w, ...change } : w));
  return { working, edit, reset: () => setWorking(stored) };
}

export function SettingsScreen() {
  const { t } = useTranslation();
  const actions = useAppActions();
  const stored = useAppStore((s) => s.settings);
  const section = useAppStore((s) => s.settingsSection);
  const { working, edit, reset } = useWorkingCopy(stored);
  const [saving, setSaving] = useState(false);
  const copilot = useCopilotState(t);
  if (!stored || !working) return null;

  const changed = settingsChanged(working, stored);
  const save = async () => {
    setSaving(true);
    try {
      await actions.saveSettings(working);
      actions.setToast(t("settings.saved"));
    } catch (err) {
      actions.showFailure(err);
    } finally {
      setSaving(false);
    }
  };

  return (
    <div className="flex h-full flex-col" data-testid="settings-screen">
      <div className="flex h-14 shrink-0 items-center gap-3 border-b border-[var(--border-subtle)] px-6">
        <h2 className="text-base font-semibold">{t("settings.title")}</h2>
        <div className="flex-1" />
        {changed ? (
          <>
            <span className="flex items-center gap-1.5 text-xs text-[var(--text-secondary)]" data-testid="unsaved">
              <StatusDot tone="active" />
              {t("settings.unsaved")}
            </span>
            <Button variant="ghost" onClick={reset}>
              {t("settings.discard")}
            </Button>
          </>
        ) : null}
        <Button variant="primary" onClick={() => void save()} disabled={!changed || saving}>
          {t("settings.save")}
        </Button>
      </div>
      <div className="flex min-h-0 flex-1">
        <nav className="w-[208px] shrink-0 space-y-0.5 border-r border-[var(--border-subtle)] p-3" aria-label={t("settings.title")}>
          {SECTIONS.map(({ id, label, Icon }) => (
            <button
              key={id}
              type="button"
              aria-current={section === id ? "page" : undefined}
              onClick={() => actions.setSettingsSection(id)}
              className={cx(
                "flex h-9 w-full items-center gap-2 rounded-lg px-3 text-left text-[13px] transition-colors",
                section === id
                  ? "bg-[var(--bg-active)] text-[var(--text-primary)]"
                  : "text-[var(--text-secondary)] hover:bg-[var(--bg-hover)]",
              )}
            >
              <Icon size={15} />
              {t(label)}
            </button>
          ))}
        </nav>
        <div className="min-w-0 flex-1 overflow-y-auto">
          <div className="mx-auto max-w-[820px] space-y-4 p-6">
            {section === "general" ? <GeneralSection working={working} stored={stored} edit={edit} /> : null}
            {section === "performance" ? <PerformanceSection working={working} edit={edit} /> : null}
            {section === "ai" ? <AiSection working={working} edit={edit} copilot={copilot} /> : null}
            {section === "updates" ? <UpdaterAboutCard /> : null}
            {section === "about" ? <AboutPanel /> : null}
          </div>
        </div>
      </div>
    </div>
  );
}
