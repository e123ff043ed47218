import { Lock, Unlock } from "lucide-react";
import type { ComponentProps } from "react";
import { useTranslation } from "react-i18next";
import { Button, cx, InlineNote, SegmentedControl, TextArea, TextInput } from "../../../components/ui";
import { useAppStore } from "../../../store/useAppStore";
import * as M from "../studioModel";
import type { StudioCardProps } from "./formProps";
import { LoraPicker } from "./LoraPicker";

/** A number box with its small label above it, sharing a row with others. */
function NumberBox({ label, ...input }: { label: string } & ComponentProps<typeof TextInput>) {
  return (
    <label className="flex flex-1 flex-col gap-1">
      <span className="text-[11px] text-[var(--text-muted)]">{label}</span>
      <TextInput type="number" {...input} />
    </label>
  );
}

function SeedBox({ form, update }: Omit<StudioCardProps, "mode">) {
  const { t } = useTranslation();
  return <NumberBox label={t("studio.proSeed")} value={form.seed} onChange={(e) => update((f) => ({ ...f, seed: e.target.value }))} />;
}

/** Ideogram's few expert controls: the seed and LoRAs; its other settings are fixed. */
function IdeogramProPanel({ form, update }: Omit<StudioCardProps, "mode">) {
  const { t } = useTranslation();
  const hasLoras = useAppStore((s) => s.loras.length > 0);
  return (
    <div className="space-y-3">
      <div className="flex">
        <SeedBox form={form} update={update} />
      </div>
      <LoraPicker form={form} update={update} />
      {hasLoras ? <InlineNote tone="muted">{t("ideogram.proLoraNote")}</InlineNote> : null}
      <InlineNote tone="muted">{t("ideogram.proFixedNote")}</InlineNote>
    </div>
  );
}

/** MiniMax-H3's expert controls: a free size, sampler, seed, steps, CFG, negative prompt, LoRAs and the guardrail override. */
function H3ProPanel({ form, update, blocked }: Omit<StudioCardProps, "mode"> & { blocked: boolean }) {
  const { t } = useTranslation();
  return (
    <div className="space-y-3">
      <div className="flex items-center justify-between">
        <span className="text-[var(--text-secondary)]">{t("studio.proResolution")}</span>
        <Button size="xs" title={t(form.aspectLock ? "studio.proLocked" : "studio.proUnlocked")} onClick={() => update(M.withLockToggled)}>
          {form.aspectLock ? <Lock size={12} /> : <Unlock size={12} />}
          {form.aspectLock ? t("studio.proLock", { name: form.aspect }) : t("studio.proFree")}
        </Button>
      </div>
      <div className="grid grid-cols-4 gap-1">
        {M.PRO_SIZE_PRESETS[form.aspect].map(([w, h]) => (
          <button
            key={`${w}x${h}`}
            type="button"
            aria-pressed={form.customW === w && form.customH === h}
            onClick={() => update((f) => ({ ...f, customW: w, customH: h }))}
            className={cx(
              "rounded-md border px-1 py-1 font-mono text-[10px]",
              form.customW === w && form.customH === h
                ? "border-[var(--accent-amber)] text-[var(--text-primary)]"
                : "border-[var(--border-subtle)] text-[var(--text-secondary)]",
            )}
          >
            {`${w}×${h}`}
          </button>
        ))}
      </div>
      <div className="flex gap-2">
        <NumberBox
          label={t("studio.proWidth")}
          min={M.MIN_SIDE}
          step={32}
          value={form.customW}
          onChange={(e) => update((f) => M.withTypedWidth(f, Number(e.target.value)))}
          onBlur={() => update(M.withSizeSnapped)}
        />
        <NumberBox
          label={t("studio.proHeight")}
          min={M.MIN_SIDE}
          step={32}
          value={form.customH}
          onChange={(e) => update((f) => M.withTypedHeight(f, Number(e.target.value)))}
          onBlur={() => update(M.withSizeSnapped)}
        />
      </div>
      <div className="space-y-1">
        <span className="text-[var(--text-secondary)]">{t("studio.proSampler")}</span>
        <SegmentedControl
          fullWidth
          ariaLabel={t("studio.proSampler")}
          value={form.sampler === "" ? "auto" : form.sampler}
          onChange={(v) => update((f) => ({ ...f, sampler: v === "auto" ? "" : (v as M.Sampler) }))}
          options={[
            { value: "auto", label: "Auto" },
            { value: "euler", label: "Euler" },
            { value: "lcm", label: "LCM" },
            { value: "piflow", label: "PiFlow" },
          ]}
        />
      </div>
      <div className="flex gap-2">
        <SeedBox form={form} update={update} />
        <NumberBox
          label={t("studio.proSteps")}
          placeholder={t("studio.proAuto")}
          value={form.steps}
          onChange={(e) => update((f) => ({ ...f, steps: e.target.value }))}
        />
        <NumberBox
          label="CFG"
          step={0.5}
          placeholder={t("studio.proAuto")}
          value={form.cfg}
          onChange={(e) => update((f) => ({ ...f, cfg: e.target.value }))}
        />
      </div>
      {blocked ? <InlineNote>{t("studio.cfgWindowedWarn")}</InlineNote> : null}
      <label className="flex flex-col gap-1">
        <span className="text-[var(--text-secondary)]">{t("studio.proNegPrompt")}</span>
        <TextArea
          rows={2}
          placeholder="blurry, distorted..."
          value={form.negPrompt}
          onChange={(e) => update((f) => ({ ...f, negPrompt: e.target.value }))}
        />
      </label>
      <LoraPicker form={form} update={update} />
      <label className="flex items-start gap-2 text-xs">
        <input type="checkbox" checked={form.override} onChange={(e) => update((f) => ({ ...f, override: e.target.checked }))} />
        <span>{t("studio.proOverride")}</span>
      </label>
    </div>
  );
}

/** The body of the Pro section, by image model. */
export function ProPanel({ mode, form, update, blocked }: StudioCardProps & { blocked: boolean }) {
  return M.isIdeogram(mode, form) ? (
    <IdeogramProPanel form={form} update={update} />
  ) : (
    <H3ProPanel form={form} update={update} blocked={blocked} />
  );
}
