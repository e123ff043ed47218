import type { ReactNode } from "react";
import { cx } from "./cx";

export interface SegmentOption<V extends string> {
  value: V;
  label: ReactNode;
  icon?: ReactNode;
  title?: string;
}

export function SegmentedControl<V extends string>({
  value,
  options,
  onChange,
  fullWidth = false,
  disabled = false,
  ariaLabel,
}: {
  value: V;
  options: SegmentOption<V>[];
  onChange: (value: V) => void;
  fullWidth?: boolean;
  disabled?: boolean;
  ariaLabel?: string;
}) {
  return (
    <div
      role="radiogroup"
      aria-label={ariaLabel}
      className={cx(
        "inline-flex gap-0.5 rounded-lg border border-[var(--border-subtle)] bg-[var(--bg-canvas)] p-0.5",
        fullWidth && "flex w-full",
      )}
    >
      {options.map((option) => {
        const selected = option.value === value;
        return (
          <button
            key={option.value}
            type="button"
            role="radio"
            aria-checked={selected}
            title={option.title}
            disabled={disabled}
            onClick={() => onChange(option.value)}
            className={cx(
              "inline-flex h-7 items-center justify-center gap-1.5 rounded-md px-2.5 text-xs transition-colors",
              "disabled:opacity-40 disabled:pointer-events-none",
              fullWidth && "flex-1",
              selected
                ? "bg-[var(--bg-active)] text-[var(--text-primary)] shadow-[inset_0_0_0_1px_var(--accent-amber)]"
                : "bg-[var(--bg-elevated)] text-[var(--text-secondary)] hover:bg-[var(--bg-hover)]",
            )}
          >
            {option.icon}
            {option.label}
          </button>
        );
      })}
    </div>
  );
}
