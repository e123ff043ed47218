import type { StudioMode } from "../../../lib/types";
import type * as M from "../studioModel";

/** Changes the form through a function of its current value. */
export type UpdateForm = (fn: (f: M.StudioForm) => M.StudioForm) => void;

/** What every card of the studio's control column is given. */
export interface StudioCardProps {
  mode: StudioMode;
  form: M.StudioForm;
  update: UpdateForm;
}
