import { useCallback, useState } from "react";
import { licenceAccepted } from "../../components/models/licenceGate";

/** Runs a download, unless it is gated by a licence not yet accepted: then the licence dialog opens instead. */
export type LicenceGate = (gated: boolean, download: () => Promise<unknown>) => Promise<void>;

export function useLicenceGate(): { gate: LicenceGate; dialogOpen: boolean; closeDialog: () => void } {
  const [dialogOpen, setDialogOpen] = useState(false);
  const gate = useCallback<LicenceGate>(async (gated, download) => {
    if (gated && !(await licenceAccepted())) {
      setDialogOpen(true);
      return;
    }
    await download();
  }, []);
  return { gate, dialogOpen, closeDialog: useCallback(() => setDialogOpen(false), []) };
}
