import * as backend from "../../lib/backend";
import { LICENCE_KEY } from "./modelsModel";

/** Whether the Ideogram licence is accepted; a failed question counts as not accepted. */
export function licenceAccepted(api: Pick<typeof backend, "getModelLicenseStatus"> = backend): Promise<boolean> {
  return api
    .getModelLicenseStatus(LICENCE_KEY)
    .then((s) => s.accepted === true)
    .catch(() => false);
}
