import type { ReactNode } from "react";
import { cx, SectionLabel } from "../ui";

/** One card of a control column, with an optional label row. */
export function Card({
  title,
  action,
  children,
  className,
}: {
  title?: ReactNode;
  action?: ReactNode;
  children: ReactNode;
  className?: string;
}) {
  return (
    <div className={cx("panel-card space-y-2 p-3", className)}>
      {title !== undefined ? <SectionLabel title={title} action={action} /> : null}
      {children}
    </div>
  );
}
