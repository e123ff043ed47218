import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";

/** How long a call that reads or writes a secret may take before the page says it waits on the keyring. */
export const KEYRING_WAIT_MS = 1200;

/**
 * True once `pending` has stayed true for longer than a moment. A locked
 * desktop keyring answers only after its unlock prompt does, and that prompt
 * can sit behind this window: without a word the screen just looks stuck.
 */
function useKeyringWait(pending: boolean): boolean {
  const [late, setLate] = useState(false);
  useEffect(() => {
    if (!pending) return;
    const timer = setTimeout(() => setLate(true), KEYRING_WAIT_MS);
    return () => {
      clearTimeout(timer);
      setLate(false);
    };
  }, [pending]);
  return pending && late;
}

/** The line a screen shows while a call that needs a secret waits on the keyring; nothing otherwise. */
export function KeyringWaitNote({ pending }: { pending: boolean }) {
  const { t } = useTranslation();
  const waiting = useKeyringWait(pending);
  if (!waiting) return null;
  return (
    <p role="status" data-testid="keyring-wait" className="text-[11px] text-[var(--text-secondary)]">
      {t("keyring.waiting")}
    </p>
  );
}
