import type { LucideIcon } from "lucide-react";
import { cx } from "../ui";

/** The 150 px strip at the top of a control column: the screen's title and icon over a dark gradient. */
export function BannerStrip({ title, Icon, tone }: { title: string; Icon: LucideIcon; tone: string }) {
  return (
    <div
      className={cx(
        "relative flex h-[150px] shrink-0 items-end overflow-hidden rounded-xl bg-gradient-to-br to-[var(--bg-canvas)] p-4",
        tone,
      )}
    >
      <div className="absolute inset-0 bg-gradient-to-t from-black/70 to-transparent" aria-hidden="true" />
      <div className="relative flex items-center gap-2">
        <Icon size={18} />
        <span className="display-title text-lg">{title}</span>
      </div>
    </div>
  );
}
