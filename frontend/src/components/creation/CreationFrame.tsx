import type { ReactNode } from "react";
import { cx } from "../ui";

// Tailwind sees only whole class names, so each column width is written out.
const COLUMN_WIDTH = { 356: "w-[356px]", 364: "w-[364px]", 480: "w-[480px]" } as const;

/**
 * The layout every creation screen shares: a control column of cards on the
 * left whose start button stays in view at its foot, the history stage on
 * the right, and the dialogs the screen opens above both.
 */
export function CreationFrame({
  columnWidth = 356,
  controls,
  startButton,
  stage,
  overlays,
}: {
  columnWidth?: keyof typeof COLUMN_WIDTH;
  /** The column's cards, top to bottom (the banner first). */
  controls: ReactNode;
  /** The Generate (or Upscale, Swap ...) button, kept at the column's foot while the cards scroll. */
  startButton: ReactNode;
  /** The history stage, usually a HistoryPanel. */
  stage: ReactNode;
  overlays?: ReactNode;
}) {
  // The cards scroll in a region that ends where the start button's bar
  // begins, so no control can sit under the bar (where a click would land
  // on the bar instead).
  return (
    <div className="flex h-full min-h-0 w-full">
      <aside className={cx("flex min-h-0 shrink-0 flex-col border-r border-[var(--border-subtle)] text-[13px]", COLUMN_WIDTH[columnWidth])}>
        <div data-testid="creation-controls" className="flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto overflow-x-hidden p-3 pb-1">
          {controls}
        </div>
        <div className="shrink-0 bg-[var(--bg-canvas)] p-3 pt-2">{startButton}</div>
      </aside>
      {stage}
      {overlays}
    </div>
  );
}
