import { useEffect, useId, useRef, type ReactNode } from "react";
import { cx } from "./cx";

/**
 * One centred dialog panel over a darkened, blurred backdrop, labelled by
 * its title. Escape calls `onEscape`; a dialog that shows running work
 * passes none, so Escape leaves it open.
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
  const escape = useRef(onEscape);
  escape.current = onEscape;

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && escape.current) escape.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/60 backdrop-blur-sm">
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        className={cx("panel-float max-h-[90vh] w-[560px] max-w-[92vw] space-y-3 overflow-y-auto p-5 text-xs", className)}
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
