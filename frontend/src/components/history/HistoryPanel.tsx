import type { ReactNode } from "react";

/** The history frame of a creation screen: header with title and count, a scrolling list, an empty state. */
export function HistoryPanel({
  title,
  count,
  right,
  empty,
  children,
}: {
  title: string;
  count: number;
  right?: ReactNode;
  empty: { icon?: ReactNode; title: string; hint?: string };
  children: ReactNode;
}) {
  return (
    <section className="flex h-full min-h-0 min-w-0 flex-1 flex-col">
      <header className="flex h-12 shrink-0 items-center justify-between gap-3 px-4">
        <span className="inline-flex items-center gap-2 rounded-full bg-[var(--bg-elevated)] px-3 py-1 text-xs font-semibold">
          {title}
          <span className="font-mono text-[var(--text-muted)]" data-testid="history-count">
            {count}
          </span>
        </span>
        {right ? <div className="flex items-center gap-2 text-xs text-[var(--text-muted)]">{right}</div> : null}
      </header>
      <div className="min-h-0 flex-1 overflow-y-auto px-4 pb-4">
        {count === 0 ? (
          <div className="flex h-full flex-col items-center justify-center gap-2 text-center">
            {empty.icon ? (
              <div className="flex h-12 w-12 items-center justify-center rounded-full bg-[var(--bg-elevated)] text-[var(--text-muted)]">
                {empty.icon}
              </div>
            ) : null}
            <p className="text-sm text-[var(--text-secondary)]">{empty.title}</p>
            {empty.hint ? <p className="font-mono text-[11px] text-[var(--text-muted)]">{empty.hint}</p> : null}
          </div>
        ) : (
          <div className="flex flex-col gap-3">{children}</div>
        )}
      </div>
    </section>
  );
}
