import { ArrowLeft, ArrowRight, Loader2 } from "lucide-react";
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "../../components/ui";

/** One wizard step: title, introduction, a body that scrolls and the footer with Back and the primary button. */
export function StepFrame({
  title,
  intro,
  children,
  onBack,
  primary,
  busy = false,
}: {
  title: string;
  intro: string;
  children: ReactNode;
  onBack?: () => void;
  primary: { label: string; onClick: () => void; disabled?: boolean };
  busy?: boolean;
}) {
  const { t } = useTranslation();
  return (
    <section className="panel-card flex min-h-0 flex-1 flex-col p-5" data-testid="setup-step">
      <h2 className="text-lg font-semibold">{title}</h2>
      <p className="mt-1 text-[13px] text-[var(--text-secondary)]">{intro}</p>
      <div className="mt-4 min-h-0 flex-1 space-y-3 overflow-y-auto pr-1">{children}</div>
      <footer className="mt-4 flex items-center justify-between gap-2 border-t border-[var(--border-subtle)] pt-4">
        {onBack ? (
          <Button variant="ghost" onClick={onBack} disabled={busy}>
            <ArrowLeft size={14} />
            {t("setup.back")}
          </Button>
        ) : (
          <span />
        )}
        <Button variant="primary" size="md" onClick={primary.onClick} disabled={busy || primary.disabled} data-testid="setup-primary">
          {primary.label}
          {busy ? <Loader2 size={14} className="animate-spin" /> : <ArrowRight size={14} />}
        </Button>
      </footer>
    </section>
  );
}

/** A notice line in the warning or error colour. */
export function Notice({ tone, children }: { tone: "warn" | "err"; children: ReactNode }) {
  return (
    <div
      role={tone === "err" ? "alert" : undefined}
      className={
        tone === "err"
          ? "rounded-lg border border-[color-mix(in_srgb,var(--status-err)_40%,transparent)] p-3 text-xs text-[var(--status-err)]"
          : "rounded-lg border border-[color-mix(in_srgb,var(--status-warn)_40%,transparent)] p-3 text-xs text-[var(--status-warn)]"
      }
    >
      {children}
    </div>
  );
}
