import type { ButtonHTMLAttributes } from "react";
import { cx } from "./cx";

export type ButtonVariant = "primary" | "secondary" | "ghost" | "generate" | "danger";
export type ButtonSize = "xs" | "sm" | "md" | "lg";

const SIZES: Record<ButtonSize, string> = {
  xs: "h-7 px-2.5 text-[11px] gap-1 rounded-md",
  sm: "h-8 px-3 text-xs gap-1.5 rounded-lg",
  md: "h-10 px-4 text-[13px] gap-2 rounded-lg",
  lg: "h-12 px-5 text-sm gap-2 rounded-xl",
};

const VARIANTS: Record<ButtonVariant, string> = {
  primary: "bg-[var(--accent-primary-bg)] text-[var(--accent-primary-fg)] hover:bg-[var(--accent-highlight)] font-medium",
  secondary:
    "bg-[var(--bg-elevated)] text-[var(--text-primary)] border border-[var(--border-subtle)] hover:border-[var(--border-strong)] hover:bg-[var(--bg-hover)]",
  ghost: "bg-transparent text-[var(--text-secondary)] hover:bg-[var(--bg-hover)] hover:text-[var(--text-primary)]",
  generate: "cta-generate font-semibold",
  danger:
    "bg-transparent text-[var(--status-err)] border border-[color-mix(in_srgb,var(--status-err)_40%,transparent)] hover:bg-[color-mix(in_srgb,var(--status-err)_12%,transparent)]",
};

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: ButtonSize;
}

export function Button({ variant = "secondary", size = "sm", className, type = "button", ...rest }: ButtonProps) {
  return (
    <button
      type={type}
      className={cx(
        "inline-flex items-center justify-center whitespace-nowrap transition-colors select-none",
        "disabled:opacity-40 disabled:pointer-events-none",
        SIZES[size],
        VARIANTS[variant],
        className,
      )}
      {...rest}
    />
  );
}
