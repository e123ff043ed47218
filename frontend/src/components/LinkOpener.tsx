import { Copy, X } from "lucide-react";
import { useCallback, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import * as backend from "../lib/backend";
import { Button, ErrorDetails } from "./ui";

/** An address no browser could open, offered to copy, with the reason folded away. */
function AddressToCopy({ url, raw, onClose }: { url: string; raw: string; onClose: () => void }) {
  const { t } = useTranslation();
  const [copied, setCopied] = useState(false);
  const copy = () => {
    navigator.clipboard
      ?.writeText(url)
      .then(() => setCopied(true))
      .catch(() => {});
  };
  return (
    <div
      role="alert"
      data-testid="link-fallback"
      className="space-y-1.5 rounded-lg border border-[var(--border-subtle)] bg-[var(--bg-canvas)] p-2 text-xs"
    >
      <div className="flex items-start gap-2">
        <p className="min-w-0 flex-1 text-[var(--text-secondary)]">{t("errors.noBrowser")}</p>
        <button
          type="button"
          aria-label={t("errors.close")}
          title={t("errors.close")}
          onClick={onClose}
          className="shrink-0 rounded p-0.5 hover:bg-[var(--bg-hover)]"
        >
          <X size={12} />
        </button>
      </div>
      <div className="flex items-center gap-2">
        <input
          readOnly
          value={url}
          aria-label={t("errors.address")}
          onFocus={(e) => e.currentTarget.select()}
          className="min-w-0 flex-1 rounded-md border border-[var(--border-subtle)] bg-[var(--bg-surface)] px-2 py-1 font-mono text-[11px] select-all"
        />
        <Button size="xs" onClick={copy}>
          <Copy size={12} />
          {copied ? t("errors.copied") : t("errors.copy")}
        </Button>
      </div>
      <ErrorDetails raw={raw} />
    </div>
  );
}

/**
 * Opens addresses in the user's browser; when none can (no browser, no
 * handler for the scheme), `fallback` shows the address to copy instead of
 * a bare error.
 */
export function useLinkOpener(open: (url: string) => Promise<void> = backend.openExternalUrl): {
  openLink: (url: string) => void;
  fallback: ReactNode;
  /** The address that could not be opened, for a screen that shows the fallback beside its own link. */
  failedUrl: string | null;
} {
  const [failed, setFailed] = useState<{ url: string; raw: string } | null>(null);
  const openLink = useCallback(
    (url: string) => {
      setFailed(null);
      open(url).catch((err) => setFailed({ url, raw: backend.errorText(err) }));
    },
    [open],
  );
  const fallback = failed ? <AddressToCopy url={failed.url} raw={failed.raw} onClose={() => setFailed(null)} /> : null;
  return { openLink, fallback, failedUrl: failed?.url ?? null };
}
