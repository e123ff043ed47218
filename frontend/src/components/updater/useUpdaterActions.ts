import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import * as backend from "../../lib/backend";
import { problemKey } from "../../lib/problems";
import { useAppActions } from "../../store/useAppStore";

export type UpdaterBackend = Pick<typeof backend, "updaterCheck" | "updaterInstall" | "updaterStatus">;

/** Check and install, shared by the banner, the dialog and the card: each stores the status it gets back. */
export function useUpdaterActions(api: UpdaterBackend = backend) {
  const { t } = useTranslation();
  const actions = useAppActions();
  const [busy, setBusy] = useState(false);

  const run = async (call: () => ReturnType<UpdaterBackend["updaterCheck"]>) => {
    setBusy(true);
    try {
      actions.setUpdater(await call());
    } catch (err) {
      // In the page's words; the status's error, with the back end's text behind Details, shows where the check was asked.
      actions.setToast(t("updater.banner.error", { message: t(problemKey("network", backend.errorText(err))) }));
    } finally {
      setBusy(false);
    }
  };

  return {
    busy,
    check: () => {
      actions.clearDismissedUpdate();
      return run(() => api.updaterCheck());
    },
    install: () => run(() => api.updaterInstall()),
  };
}

const POLL_MS = 3_000;

/** Re-reads the status every 3 seconds while `active` holds; failed reads are ignored. */
export function useUpdaterStatusPoll(active: boolean, api: UpdaterBackend = backend) {
  const actions = useAppActions();
  useEffect(() => {
    if (!active) return;
    const timer = setInterval(() => {
      api.updaterStatus().then(actions.setUpdater, () => {});
    }, POLL_MS);
    return () => clearInterval(timer);
  }, [active, actions, api]);
}
