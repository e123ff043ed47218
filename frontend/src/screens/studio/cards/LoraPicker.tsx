import { useTranslation } from "react-i18next";
import { cx } from "../../../components/ui";
import { useAppStore } from "../../../store/useAppStore";
import * as M from "../studioModel";
import type { StudioCardProps } from "./formProps";

/** The local LoRAs as chips to attach, and a strength row for each attached one; nothing without local LoRAs. */
export function LoraPicker({ form, update }: Omit<StudioCardProps, "mode">) {
  const { t } = useTranslation();
  const localLoras = useAppStore((s) => s.loras);
  if (localLoras.length === 0) return null;
  return (
    <div className="space-y-2">
      <span className="text-[var(--text-secondary)]">{t("studio.proLoras")}</span>
      <div className="flex flex-wrap gap-1">
        {localLoras.map((l) => {
          const chosen = form.loras.some((c) => c.path === l.path);
          return (
            <button
              key={l.path}
              type="button"
              aria-pressed={chosen}
              onClick={() => update((f) => ({ ...f, loras: M.toggleLora(f.loras, l.path, l.filename) }))}
              className={cx(
                "rounded-md border px-2 py-0.5 text-[11px]",
                chosen
                  ? "border-[var(--accent-amber)] text-[var(--text-primary)]"
                  : "border-[var(--border-subtle)] text-[var(--text-secondary)]",
              )}
            >
              {l.filename}
            </button>
          );
        })}
      </div>
      {form.loras.map((l) => {
        const set = (v: number) => {
          const strength = M.clampStrength(v);
          if (strength !== null) update((f) => ({ ...f, loras: f.loras.map((c) => (c.path === l.path ? { ...c, strength } : c)) }));
        };
        const strengthProps = { min: 0, max: 2, step: 0.05, value: l.strength, "aria-label": t("studio.loraStrength", { name: l.name }) };
        return (
          <div key={l.path} className="flex items-center gap-2 text-[11px]">
            <span className="min-w-0 flex-1 truncate">{l.name}</span>
            <input type="range" {...strengthProps} onChange={(e) => set(Number(e.target.value))} className="w-24" />
            <input
              type="number"
              {...strengthProps}
              onChange={(e) => e.target.value !== "" && set(Number(e.target.value))}
              className="text-field h-7 w-16"
            />
          </div>
        );
      })}
    </div>
  );
}
