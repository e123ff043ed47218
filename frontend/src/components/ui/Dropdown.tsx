import { Check, ChevronDown } from "lucide-react";
import { useCallback, useRef, useState } from "react";
import { useDismiss } from "./useDismiss";
import { cx } from "./cx";

export interface DropdownOption<V extends string> {
  value: V;
  label: string;
  meta?: string;
}

/** Shows the selected option (the first when the value is not among them). */
export function Dropdown<V extends string>({
  value,
  options,
  onChange,
  disabled = false,
  ariaLabel,
}: {
  value: V;
  options: DropdownOption<V>[];
  onChange: (value: V) => void;
  disabled?: boolean;
  ariaLabel?: string;
}) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const selected = options.find((o) => o.value === value) ?? options[0];

  const close = useCallback(() => setOpen(false), []);
  useDismiss(open, root, close);

  return (
    <div ref={root} className="relative w-full">
      <button
        type="button"
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-label={ariaLabel}
        disabled={disabled}
        onClick={() => setOpen((o) => !o)}
        className="text-field flex h-8 w-full items-center justify-between gap-2 text-left disabled:opacity-40 disabled:pointer-events-none"
      >
        <span className="truncate">{selected?.label}</span>
        <ChevronDown size={14} className="shrink-0 text-[var(--text-muted)]" />
      </button>
      {open ? (
        <ul
          role="listbox"
          className="absolute right-0 left-0 z-30 mt-1 max-h-[224px] overflow-y-auto rounded-lg border border-[var(--border-subtle)] bg-[var(--bg-elevated)] p-1 shadow-xl"
        >
          {options.map((option) => {
            const isSelected = option.value === selected?.value;
            return (
              <li key={option.value} role="option" aria-selected={isSelected}>
                <button
                  type="button"
                  onClick={() => {
                    onChange(option.value);
                    setOpen(false);
                  }}
                  className={cx(
                    "flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-left hover:bg-[var(--bg-hover)]",
                    isSelected && "text-[var(--text-primary)]",
                  )}
                >
                  <Check size={13} className={cx("shrink-0", isSelected ? "text-[var(--accent)]" : "invisible")} />
                  <span className="min-w-0 flex-1 truncate">{option.label}</span>
                  {option.meta ? <span className="shrink-0 text-[11px] text-[var(--text-muted)]">{option.meta}</span> : null}
                </button>
              </li>
            );
          })}
        </ul>
      ) : null}
    </div>
  );
}
