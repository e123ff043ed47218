import { useId, useRef, type ReactNode } from "react";
import { cx } from "./cx";
import { useModalLayer } from "./useModalLayer";

/**
 * One centred dialog panel over a darkened, blurred backdrop, labelled by
 * its title, holding the keyboard while it is open. Escape calls
 * `onEscape`; a dialog that shows running work passes none, so Escape
 * leaves it open.
 */
export function ModalFrame({
  title,
  icon,
  onEscape,
  className,
  children,
}: {
  title: ReactNode;
  icon?: ReactNode;
  onEscape?: () => void;
  className?: string;
  children: ReactNode;
}) {
  const titleId = useId();
  const layer = useRef<HTMLDivElement>(null);
  const panel = useRef<HTMLDivElement>(null);
  useModalLayer(layer, onEscape, panel);

  return (
    <div ref={layer} className="fixed inset-0 z-50 flex items-center justify-center bg-black/60 backdrop-blur-sm">
      <div
        ref={panel}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
        className={cx("panel-float max-h-[90vh] w-[560px] max-w-[92vw] space-y-3 overflow-y-auto p-5 text-xs outline-none", className)}
      >
        <h2 id={titleId} className="flex items-center gap-2 text-base font-semibold">
          {icon}
          {title}
        </h2>
        {children}
      </div>
    </div>
  );
}
