// Small layout pieces shared by the screens: section titles, form rows and
// note lines.
import type { ReactNode } from "react";
import { cx } from "./cx";

export function SectionLabel({ title, action }: { title: ReactNode; action?: ReactNode }) {
  return (
    <div className="flex min-h-6 items-center justify-between gap-2">
      <span className="text-[11px] font-semibold uppercase tracking-wide text-[var(--text-muted)]">{title}</span>
      {action ? <div className="flex items-center gap-1">{action}</div> : null}
    </div>
  );
}

export function FormRow({
  label,
  hint,
  value,
  children,
  fit = false,
}: {
  label: ReactNode;
  hint?: string;
  value?: ReactNode;
  children: ReactNode;
  fit?: boolean;
}) {
  return (
    <div className="flex items-center justify-between gap-3 py-1.5">
      <div className="flex min-w-0 items-baseline gap-2" title={hint}>
        <span className="truncate text-[var(--text-secondary)]">{label}</span>
        {value !== undefined ? <span className="tabular-nums text-[var(--text-muted)]">{value}</span> : null}
      </div>
      <div className={cx("flex shrink-0 justify-end", fit ? "w-auto" : "w-[208px]")}>{children}</div>
    </div>
  );
}

export function InlineNote({ tone = "warn", children, action }: { tone?: "warn" | "muted"; children: ReactNode; action?: ReactNode }) {
  return (
    <div className={cx("flex items-start gap-2 text-xs", tone === "warn" ? "text-[var(--status-warn)]" : "text-[var(--text-muted)]")}>
      <span className="min-w-0 flex-1">{children}</span>
      {action ? <span className="shrink-0">{action}</span> : null}
    </div>
  );
}

export function LinkButton({ children, onClick, disabled }: { children: ReactNode; onClick: () => void; disabled?: boolean }) {
  return (
    <button
      type="button"
      onClick={onClick}
      disabled={disabled}
      className="text-[var(--accent-highlight)] underline underline-offset-2 hover:text-[var(--text-primary)] disabled:opacity-40 disabled:pointer-events-none"
    >
      {children}
    </button>
  );
}
