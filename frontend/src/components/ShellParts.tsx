// Pieces the application frame and the first-run wizard share.
import { createPortal } from "react-dom";
import { useTranslation } from "react-i18next";
import { otherLanguage } from "../i18n";
import { useAppActions, useAppStore } from "../store/useAppStore";
import { cx, ErrorDetails, LIVE_LAYER_ATTRIBUTE } from "./ui";

/** "TH" / "EN": switches the page language and saves it, so a restart opens in it. */
export function LanguageSwitch({ className = "" }: { className?: string }) {
  const { i18n } = useTranslation();
  const { chooseLanguage } = useAppActions();
  return (
    <button
      type="button"
      onClick={() => void chooseLanguage(otherLanguage(i18n.language))}
      className={`flex h-8 min-w-9 items-center justify-center rounded-lg px-2 text-xs font-semibold text-[var(--text-secondary)] hover:bg-[var(--bg-hover)] ${className}`}
    >
      {(i18n.language || "th").toUpperCase()}
    </button>
  );
}

/**
 * The store's one toast, at the bottom right, above every overlay: it lives
 * beside the page (not in it), so it shows over dialogs and stays announced
 * while a dialog makes the page inert.
 */
export function Toast() {
  const toast = useAppStore((s) => s.toast);
  const detail = useAppStore((s) => s.toastDetail);
  if (!toast) return null;
  return createPortal(
    <div
      role="status"
      {...{ [LIVE_LAYER_ATTRIBUTE]: "" }}
      className={cx(
        "fixed right-4 bottom-4 z-[1000] max-w-md rounded-xl border border-[var(--border-subtle)] bg-[var(--bg-elevated)] px-4 py-2.5 text-[13px] break-words shadow-2xl",
        // Only a toast with details takes the pointer, so its control can be opened.
        detail ? "space-y-1" : "pointer-events-none",
      )}
    >
      <p>{toast}</p>
      <ErrorDetails raw={detail} />
    </div>,
    document.body,
  );
}
