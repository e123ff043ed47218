import { ExternalLink } from "lucide-react";
import { useEffect, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { useLinkOpener } from "../../components/LinkOpener";
import { Button, LinkButton } from "../../components/ui";
import * as backend from "../../lib/backend";
import { productSettings, webSitePage, type ProductSettings } from "../../lib/product";
import type { LicenseStatus } from "../../lib/types";
import { useAppStore } from "../../store/useAppStore";

export type AboutBackend = Pick<typeof backend, "getModelLicenseStatus" | "openExternalUrl">;

const IDEOGRAM_TERMS = ["ideogram.licenseTerm1", "ideogram.licenseTerm2", "ideogram.licenseTerm3", "ideogram.licenseTerm4"];

function Block({ title, children }: { title: ReactNode; children: ReactNode }) {
  return (
    <section className="panel-card space-y-2 p-4">
      <h3 className="text-[13px] font-semibold">{title}</h3>
      <div className="space-y-2 text-xs text-[var(--text-secondary)]">{children}</div>
    </section>
  );
}

/** A licence's published address, and a button that opens it. */
function LicenceAddress({ url, label, open }: { url: string; label: string; open: (url: string) => void }) {
  return (
    <div className="space-y-1">
      <div className="break-all text-[var(--text-muted)]">{url}</div>
      <Button size="xs" onClick={() => open(url)}>
        <ExternalLink size={12} />
        {label}
      </Button>
    </div>
  );
}

/**
 * The product, its credits and the licences it ships under. Each licence
 * shows its name, version and published address where known, and its
 * summary; the full texts are the publishers' and are read at their address.
 * The misuse report and legal pages need the maker's mail address and web
 * site, product settings shown only when set.
 */
export function AboutPanel({ api = backend, product = productSettings }: { api?: AboutBackend; product?: ProductSettings }) {
  const { t } = useTranslation();
  const version = useAppStore((s) => s.updater?.currentVersion);
  const [ideogram, setIdeogram] = useState<LicenseStatus | null>(null);

  useEffect(() => {
    let current = true;
    api.getModelLicenseStatus("ideogram46").then(
      (status) => current && setIdeogram(status),
      () => {}, // without the status, version and address are left out
    );
    return () => {
      current = false;
    };
  }, [api]);

  const { openLink: open, fallback, failedUrl } = useLinkOpener(api.openExternalUrl);
  // Where a link could not be opened, its address to copy shows in the block that holds it.
  const fallbackFor = (...urls: (string | null | undefined)[]) => (failedUrl && urls.includes(failedUrl) ? fallback : null);
  const mailto = product.contactEmail ? `mailto:${product.contactEmail}` : null;
  const pages = (["terms", "privacy"] as const).map((page) => [page, webSitePage(product.webSite, `/${page}`)] as const);

  return (
    <div className="space-y-4" data-testid="about-panel">
      <Block title={t("about.title")}>
        <div className="text-sm font-semibold text-[var(--text-primary)]">{t("about.appName")}</div>
        <div>
          {t("about.version")}{" "}
          <span className="tabular-nums" data-testid="about-version">
            {version || "–"}
          </span>
        </div>
        <p>{t("about.poweredBy")}</p>
        <p>{t("about.pellumCredit")}</p>
        <p>{t("about.loraCredit")}</p>
      </Block>
      <Block title={t("about.licenseLabel")}>
        <h4 className="font-medium text-[var(--text-primary)]">{t("about.territoryTitle")}</h4>
        <p>{t("about.territory")}</p>
        <h4 className="font-medium text-[var(--text-primary)]">{t("about.acceptableUseTitle")}</h4>
        <p>{t("about.acceptableUse")}</p>
        {product.h3LicenseUrl ? <LicenceAddress url={product.h3LicenseUrl} label={t("about.licenseReadFull")} open={open} /> : null}
        {fallbackFor(product.h3LicenseUrl)}
      </Block>
      <Block title={t("ideogram.aboutTitle")}>
        <p>{t("ideogram.aboutBody")}</p>
        <div className="font-medium text-[var(--text-primary)]">{t("ideogram.licenseAgreement")}</div>
        {ideogram ? (
          <div data-testid="ideogram-licence-version">{t("about.licenseVersion", { version: ideogram.currentVersion })}</div>
        ) : null}
        <ul className="list-disc space-y-1 pl-5">
          {IDEOGRAM_TERMS.map((key) => (
            <li key={key}>{t(key)}</li>
          ))}
        </ul>
        {ideogram?.licenseUrl ? <LicenceAddress url={ideogram.licenseUrl} label={t("ideogram.licenseReadFull")} open={open} /> : null}
        {fallbackFor(ideogram?.licenseUrl)}
      </Block>
      {product.contactEmail ? (
        <Block title={t("about.reportTitle")}>
          <LinkButton onClick={() => open(mailto!)}>{t("about.reportMisuse", { email: product.contactEmail })}</LinkButton>
          {fallbackFor(mailto)}
        </Block>
      ) : null}
      {product.webSite ? (
        <Block title={t("about.linksTitle")}>
          <div className="flex gap-4">
            {pages.map(([page, url]) => (
              <LinkButton key={page} onClick={() => open(url)}>
                {t(`about.${page}`)}
              </LinkButton>
            ))}
          </div>
          {fallbackFor(...pages.map(([, url]) => url))}
        </Block>
      ) : null}
    </div>
  );
}
