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
  return (
    <div className="flex h-full min-h-0 w-full">
      <aside
        className={cx(
          "flex shrink-0 flex-col gap-3 overflow-y-auto overflow-x-hidden border-r border-[var(--border-subtle)] p-3 text-[13px]",
          COLUMN_WIDTH[columnWidth],
        )}
      >
        {controls}
        <div className="sticky bottom-0 -mx-3 -mb-3 mt-auto bg-[var(--bg-canvas)] p-3 pt-2">{startButton}</div>
      </aside>
      {stage}
      {overlays}
    </div>
  );
}
