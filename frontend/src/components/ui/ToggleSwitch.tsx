import { cx } from "./cx";

export function ToggleSwitch({
  checked,
  onChange,
  disabled = false,
  label,
}: {
  checked: boolean;
  onChange: (checked: boolean) => void;
  disabled?: boolean;
  label: string;
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      disabled={disabled}
      onClick={() => onChange(!checked)}
      className={cx(
        "relative inline-flex h-5 w-9 shrink-0 items-center rounded-full transition-colors",
        "disabled:opacity-40 disabled:pointer-events-none",
        checked ? "bg-[var(--accent-amber)]" : "bg-[var(--bg-active)]",
      )}
    >
      <span
        className={cx(
          "inline-block h-4 w-4 rounded-full bg-[var(--accent-primary-fg)] transition-transform",
          checked ? "translate-x-[18px]" : "translate-x-0.5",
        )}
      />
    </button>
  );
}
