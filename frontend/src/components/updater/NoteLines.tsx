import { cx } from "../ui";
import { noteLines } from "./updaterModel";

/** Release notes, one paragraph per line; an empty line keeps its height. */
export function NoteLines({ notes, className }: { notes: string; className?: string }) {
  return (
    <div className={cx("overflow-y-auto text-xs text-[var(--text-secondary)]", className)} data-testid="release-notes">
      {noteLines(notes).map((line, i) => (
        <p key={i} className="min-h-[1.45em]">
          {line}
        </p>
      ))}
    </div>
  );
}

/** A bar as wide as the percentage printed beside it, at once: an eased width lags behind fast progress. */
export function ProgressBar({ percent }: { percent: number }) {
  return (
    <div className="h-1.5 overflow-hidden rounded-full bg-[var(--bg-active)]" role="progressbar" aria-valuenow={percent}>
      <div className="h-full bg-[var(--accent-amber)]" style={{ width: `${percent}%` }} />
    </div>
  );
}
