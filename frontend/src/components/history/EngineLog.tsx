import { useEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import { useAppActions, useAppStore } from "../../store/useAppStore";
import { cx } from "../ui";
import { logLineTone, type LogTone } from "./historyModel";

const EMPTY: string[] = [];
const TONE_CLASS: Record<LogTone, string> = {
  warn: "text-[var(--status-warn)]",
  primary: "text-[var(--text-primary)]",
  accent: "text-[var(--accent)]",
  secondary: "text-[var(--text-secondary)]",
};

/** The text key of what the log shows before the engine's first line on the studio screens. */
export const LOG_EMPTY_STUDIO = "history.logEmptyStudio";
/** The same on the avatar screen. */
export const LOG_EMPTY_AVATAR = "history.logEmptyAvatar";
/** The same on the character swap screen. */
export const LOG_EMPTY_SWAP = "history.logEmptySwap";

/** The engine's output lines of one job, following the newest line. */
export function EngineLog({ jobId, empty = LOG_EMPTY_STUDIO }: { jobId: string; empty?: string }) {
  const { t } = useTranslation();
  const { setToast } = useAppActions();
  const lines = useAppStore((s) => s.jobLogs[jobId] ?? EMPTY);
  const list = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const el = list.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [lines, jobId]);

  const copy = () => {
    void navigator.clipboard?.writeText(lines.join("\n")).catch(() => {});
    setToast(t("history.logCopied"));
  };

  return (
    <div className="w-full">
      <div className="mb-1 flex items-center justify-between text-[11px] text-[var(--text-muted)]">
        <span>{t("history.engineLog", { count: lines.length })}</span>
        {lines.length > 0 ? (
          <button type="button" onClick={copy} className="rounded px-1.5 py-0.5 hover:bg-[var(--bg-hover)]">
            {t("history.copyLog")}
          </button>
        ) : null}
      </div>
      <div
        ref={list}
        data-testid="engine-log"
        className="h-[240px] overflow-y-auto rounded-lg bg-[var(--bg-canvas)] p-2 font-mono text-[11px] leading-relaxed break-all whitespace-pre-wrap select-text"
      >
        {lines.length === 0 ? (
          <div className="text-[var(--text-muted)]">{t(empty)}</div>
        ) : (
          lines.map((line, i) => (
            <div key={i} data-tone={logLineTone(line)} className={cx(TONE_CLASS[logLineTone(line)])}>
              {line}
            </div>
          ))
        )}
      </div>
    </div>
  );
}
