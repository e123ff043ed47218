import { Check, ShieldCheck } from "lucide-react";
import { useTranslation } from "react-i18next";
import { gpuLabel } from "../../components/shellModel";
import { cx, ToggleSwitch } from "../../components/ui";
import { useWindowWidth } from "../../components/useWindowWidth";
import { formatGb } from "../../lib/format";
import type { AppSettings } from "../../lib/types";
import { useAppStore } from "../../store/useAppStore";
import type { EditSettings } from "./SettingsScreen";
import { SettingRow } from "./SettingRow";
import { formatIdleSeconds, GPU_LOAD_MODES, IDLE_PRESETS, IDLE_SLIDER_MAX, type GpuLoadMode } from "./settingsModel";

const MODE_KEYS: Record<GpuLoadMode, string> = {
  smooth: "settings.gpuModeSmooth",
  multitask: "settings.gpuModeMultitask",
  auto: "settings.gpuModeAuto",
  max: "settings.gpuModeMax",
};

export function PerformanceSection({ working, edit }: { working: AppSettings; edit: EditSettings }) {
  const { t } = useTranslation();
  const hardware = useAppStore((s) => s.hardware);
  const narrow = useWindowWidth() < 640;
  const gpuMode = working.gpuLoadMode || "smooth";
  const idle = Number(working.idleUnloadSecs) || 0;
  const profile = hardware?.safetyProfile;

  return (
    <>
      {hardware && profile ? (
        <div className="panel-card flex flex-wrap items-center gap-2 p-4 text-xs" data-testid="tuning-summary">
          <ShieldCheck size={15} className="text-[var(--status-ok)]" />
          <span className="text-[var(--text-secondary)]">
            {t("settings.autoTunedFor")} <span className="text-[var(--text-primary)]">{gpuLabel(hardware, t("topbar.noGpu"))}</span>
          </span>
          <span className="flex-1" />
          <span className="tabular-nums text-[var(--text-muted)]">
            {t("settings.vramCap", { gb: formatGb(profile.dynamicVramBudgetMb) })} •{" "}
            {t(profile.disablePreloadCodecs ? "settings.lowRamStream" : "settings.fullRamPreload")}
          </span>
        </div>
      ) : null}
      <SettingRow
        title={t("settings.livePreview")}
        desc={t("settings.livePreviewDesc")}
        side={
          <ToggleSwitch
            label={t("settings.livePreview")}
            checked={!!working.livePreview}
            onChange={(livePreview) => edit({ livePreview })}
          />
        }
      />
      <SettingRow
        title={t("upscale.lowVramLabel")}
        desc={t("upscale.lowVramDesc")}
        side={
          <ToggleSwitch
            label={t("upscale.lowVramLabel")}
            checked={working.upscaleLowVram !== false}
            onChange={(upscaleLowVram) => edit({ upscaleLowVram })}
          />
        }
      />
      <SettingRow title={t("settings.gpuLoadMode")} desc={t("settings.gpuLoadModeDesc")}>
        <div className={cx("grid gap-2", narrow ? "grid-cols-1" : "grid-cols-2")} role="radiogroup" aria-label={t("settings.gpuLoadMode")}>
          {GPU_LOAD_MODES.map((mode) => {
            const selected = gpuMode === mode;
            return (
              <button
                key={mode}
                type="button"
                role="radio"
                aria-checked={selected}
                onClick={() => edit({ gpuLoadMode: mode })}
                className={cx(
                  "flex items-start justify-between gap-2 rounded-xl border p-3 text-left transition-colors",
                  selected
                    ? "border-[var(--accent)] bg-[var(--bg-active)]"
                    : "border-[var(--border-subtle)] bg-[var(--bg-canvas)] hover:border-[var(--border-strong)]",
                )}
              >
                <span>
                  <span className="block text-[13px] font-medium">{t(MODE_KEYS[mode])}</span>
                  <span className="block text-xs text-[var(--text-muted)]">{t(`${MODE_KEYS[mode]}Desc`)}</span>
                </span>
                {selected ? <Check size={15} className="shrink-0 text-[var(--accent)]" /> : null}
              </button>
            );
          })}
        </div>
      </SettingRow>
      <SettingRow
        title={t("settings.idleUnload")}
        desc={t("settings.idleUnloadDesc")}
        side={
          <span className="rounded-md bg-[var(--bg-active)] px-2 py-1 text-xs tabular-nums" data-testid="idle-badge">
            {formatIdleSeconds(idle, t("settings.off"))}
          </span>
        }
      >
        <input
          type="range"
          min={0}
          max={IDLE_SLIDER_MAX}
          step={30}
          value={Math.min(IDLE_SLIDER_MAX, Math.max(0, idle))}
          onChange={(e) => edit({ idleUnloadSecs: Number(e.target.value) })}
          aria-label={t("settings.idleUnload")}
          className="w-full accent-[var(--accent)]"
        />
        <div className="flex flex-wrap gap-1.5">
          {IDLE_PRESETS.map((secs) => (
            <button
              key={secs}
              type="button"
              aria-pressed={idle === secs}
              onClick={() => edit({ idleUnloadSecs: secs })}
              className={cx(
                "h-7 rounded-md px-2.5 text-xs tabular-nums transition-colors",
                idle === secs
                  ? "bg-[var(--accent-amber)] text-[var(--accent-primary-fg)]"
                  : "bg-[var(--bg-elevated)] text-[var(--text-secondary)] hover:bg-[var(--bg-hover)]",
              )}
            >
              {formatIdleSeconds(secs, t("settings.off"))}
            </button>
          ))}
        </div>
      </SettingRow>
    </>
  );
}
