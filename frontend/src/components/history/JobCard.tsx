import { useEffect, useRef, type KeyboardEvent, type ReactNode } from "react";
import type { RenderJobRecord } from "../../lib/types";
import { cx } from "../ui";

/**
 * One job of a history list. The card is a button (selects the job); its
 * actions row does not select it. Wide cards put the facts column beside the
 * media, narrow ones under it.
 */
export function JobCard({
  job,
  selected,
  onSelect,
  media,
  facts,
  actions,
  label,
}: {
  job: RenderJobRecord;
  selected: boolean;
  onSelect: (id: string) => void;
  media: ReactNode;
  facts: ReactNode;
  actions: ReactNode;
  label: string;
}) {
  const root = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (selected) root.current?.scrollIntoView?.({ block: "nearest", behavior: "smooth" });
  }, [selected, job.id]);

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.target !== e.currentTarget) return;
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      onSelect(job.id);
    }
  };

  return (
    <div className="@container">
      <div
        ref={root}
        role="button"
        tabIndex={0}
        aria-pressed={selected}
        aria-label={label}
        data-job-id={job.id}
        onClick={() => onSelect(job.id)}
        onKeyDown={onKeyDown}
        className={cx(
          "panel-card flex cursor-pointer flex-col gap-3 p-3 text-left @[720px]:flex-row",
          selected && "shadow-[inset_0_0_0_1px_var(--accent-amber)]",
        )}
      >
        <div className="min-w-0 flex-1">{media}</div>
        <div className="flex min-w-0 flex-col gap-2 @[720px]:w-[260px] @[720px]:shrink-0">
          {facts}
          <div className="mt-auto flex flex-wrap gap-1.5" onClick={(e) => e.stopPropagation()} onKeyDown={(e) => e.stopPropagation()}>
            {actions}
          </div>
        </div>
      </div>
    </div>
  );
}
