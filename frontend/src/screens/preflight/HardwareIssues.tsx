import { ExternalLink, TriangleAlert } from "lucide-react";
import { useTranslation } from "react-i18next";
import { useLinkOpener } from "../../components/LinkOpener";
import { Button, ErrorDetails } from "../../components/ui";
import type { HardwareIssue } from "../../lib/types";

/**
 * The report's findings, each with the driver download when it names one
 * (its address to copy when no browser opens it); the wizard shows them too.
 */
export function HardwareIssues({ issues, open }: { issues: HardwareIssue[]; open?: (url: string) => Promise<void> }) {
  const { t, i18n } = useTranslation();
  const { openLink, fallback } = useLinkOpener(open);
  return (
    <section className="panel-card space-y-2 p-4" data-testid="hardware-issues">
      <h3 className="text-[13px] font-semibold">{t("preflight.issuesTitle")}</h3>
      {issues.map((issue) => (
        <div key={issue.code} className="flex items-start justify-between gap-3 rounded-lg bg-[var(--bg-canvas)] p-3">
          <div className="flex min-w-0 gap-2">
            <TriangleAlert size={15} className="mt-0.5 shrink-0 text-[var(--status-warn)]" />
            <div className="min-w-0">
              <div className="text-[13px] font-medium">{t(issue.titleKey)}</div>
              {/* The check writes its details in English: read as they are in an English page, folded away in any other. */}
              {i18n.language === "en" ? (
                <div className="text-xs text-[var(--text-muted)]">{issue.detail}</div>
              ) : (
                <ErrorDetails raw={issue.detail} />
              )}
            </div>
          </div>
          {issue.actionUrl ? (
            <Button size="xs" onClick={() => openLink(issue.actionUrl!)}>
              <ExternalLink size={12} />
              {t("preflight.openDriverLink")}
            </Button>
          ) : null}
        </div>
      ))}
      {fallback}
    </section>
  );
}
