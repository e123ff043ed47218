import type { ReactNode } from "react";

/** One setting: its title and description on the left, its control below or beside. */
export function SettingRow({
  title,
  desc,
  side,
  children,
}: {
  title: ReactNode;
  desc?: ReactNode;
  side?: ReactNode;
  children?: ReactNode;
}) {
  return (
    <section className="panel-card space-y-3 p-4">
      <div className="flex items-start justify-between gap-4">
        <div className="min-w-0">
          <h3 className="text-[13px] font-semibold">{title}</h3>
          {desc ? <p className="text-xs text-[var(--text-muted)]">{desc}</p> : null}
        </div>
        {side ? <div className="shrink-0">{side}</div> : null}
      </div>
      {children}
    </section>
  );
}
