import { cx } from "./cx";

export type DotTone = "ok" | "warn" | "err" | "active" | "muted";

const TONES: Record<DotTone, string> = {
  ok: "bg-[var(--status-ok)]",
  warn: "bg-[var(--status-warn)]",
  err: "bg-[var(--status-err)]",
  active: "bg-[var(--accent)]",
  muted: "bg-[var(--text-muted)]",
};

export function StatusDot({ tone, pulse = false, className }: { tone: DotTone; pulse?: boolean; className?: string }) {
  return (
    <span
      aria-hidden="true"
      data-tone={tone}
      className={cx("inline-block h-1.5 w-1.5 shrink-0 rounded-full", TONES[tone], pulse && "animate-pulse", className)}
    />
  );
}
