import { useTranslation } from "react-i18next";
import { cx } from "./cx";

/** The back end's own text of a failure, folded away under "Details"; nothing for no text. */
export function ErrorDetails({ raw, className }: { raw: string | null | undefined; className?: string }) {
  const { t } = useTranslation();
  if (!raw || raw.trim() === "") return null;
  return (
    <details className={cx("text-[11px] text-[var(--text-muted)]", className)} data-testid="error-details">
      <summary className="cursor-pointer select-none">{t("errors.details")}</summary>
      <pre className="mt-1 max-h-[192px] overflow-y-auto rounded-md bg-[var(--bg-canvas)] p-2 font-mono break-words whitespace-pre-wrap select-text">
        {raw}
      </pre>
    </details>
  );
}
