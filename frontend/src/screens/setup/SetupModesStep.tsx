import { Check } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { cx, InlineNote } from "../../components/ui";
import { formatBytes, formatDiskGb } from "../../lib/format";
import { moveRunning } from "../../store/appStore";
import { useAppActions, useAppStore } from "../../store/useAppStore";
import { missingFeatureBytes, SETUP_MODES, type SetupMode } from "./setupModel";
import { Notice, StepFrame } from "./StepFrame";

const GIB = 1024 ** 3;

export function SetupModesStep({ onBack }: { onBack: () => void }) {
  const { t } = useTranslation();
  const actions = useAppActions();
  const overview = useAppStore((s) => s.modelsOverview);
  const stranded = useAppStore((s) => s.stranded);
  const hardware = useAppStore((s) => s.hardware);
  const moving = useAppStore(moveRunning);
  const [ticked, setTicked] = useState<ReadonlySet<SetupMode>>(() => new Set(["h3_image"]));
  const [finishing, setFinishing] = useState(false);

  const toggle = (mode: SetupMode) =>
    setTicked((current) => {
      const next = new Set(current);
      if (next.has(mode)) next.delete(mode);
      else next.add(mode);
      return next;
    });

  const chosen = SETUP_MODES.filter((m) => ticked.has(m));
  const total = overview ? missingFeatureBytes(overview.features, chosen, false) : 0;
  const freeGb = hardware?.disk.availableGb;

  const finish = async () => {
    setFinishing(true);
    try {
      // Each start is awaited; the downloads themselves run on in the background.
      for (const mode of chosen) await actions.downloadFeatureModels(mode);
      await actions.completeSetup();
    } finally {
      setFinishing(false);
    }
  };

  return (
    <StepFrame
      title={t("setup.modes.title")}
      intro={t("setup.modes.intro")}
      onBack={onBack}
      busy={finishing}
      primary={{
        label: chosen.length > 0 ? t("setup.modes.finish") : t("setup.modes.finishNone"),
        onClick: () => void finish(),
        disabled: moving,
      }}
    >
      {stranded ? (
        <Notice tone="warn">{t("setup.modes.strandedWarn", { dir: stranded.dir, size: formatBytes(stranded.totalBytes) })}</Notice>
      ) : null}
      <div className="space-y-1.5">
        {SETUP_MODES.map((mode) => {
          const feature = overview?.features.find((f) => f.featureKey === mode);
          const missing = feature ? missingFeatureBytes([feature], [mode], false) : 0;
          const on = ticked.has(mode);
          return (
            <button
              key={mode}
              type="button"
              role="checkbox"
              aria-checked={on}
              onClick={() => toggle(mode)}
              data-mode={mode}
              className={cx(
                "flex w-full items-center gap-3 rounded-xl border p-3 text-left transition-colors",
                on ? "border-[var(--accent)] bg-[var(--bg-active)]" : "border-[var(--border-subtle)] hover:border-[var(--border-strong)]",
              )}
            >
              <span
                aria-hidden="true"
                className={cx(
                  "flex h-4 w-4 shrink-0 items-center justify-center rounded border",
                  on ? "border-[var(--accent)] bg-[var(--accent)] text-white" : "border-[var(--border-strong)]",
                )}
              >
                {on ? <Check size={12} /> : null}
              </span>
              <span className="min-w-0 flex-1">
                <span className="block text-[13px] font-medium">{t(`models.features.${mode}.name`)}</span>
                <span className="block text-xs text-[var(--text-muted)]">
                  {!feature ? "—" : missing > 0 ? t("setup.modes.missing", { size: formatBytes(missing) }) : t("setup.modes.complete")}
                </span>
              </span>
            </button>
          );
        })}
      </div>
      {chosen.length === 0 ? (
        <InlineNote tone="muted">{t("setup.modes.nothing")}</InlineNote>
      ) : (
        <>
          <p className="text-xs text-[var(--text-secondary)]" data-testid="modes-total">
            {t("setup.modes.total", { size: formatBytes(total) })}
            {typeof freeGb === "number" ? ` · ${t("setup.modes.free", { free: formatDiskGb(freeGb) })}` : null}
          </p>
          {typeof freeGb === "number" && total / GIB > freeGb ? (
            <Notice tone="err">{t("setup.modes.notEnough", { need: formatBytes(total), free: formatDiskGb(freeGb) })}</Notice>
          ) : null}
        </>
      )}
    </StepFrame>
  );
}
