import * as backend from "../../lib/backend";
import { CompareViewer } from "../history/CompareViewer";

/** Two local files to compare (before and after) and the size to show them at. */
export type CompareTarget = { before: string; after: string; isVideo: boolean; width: number; height: number };

/** The before/after viewer over the screen while a comparison is open. */
export function CompareOverlay({ target, onClose }: { target: CompareTarget | null; onClose: () => void }) {
  if (!target) return null;
  return (
    <CompareViewer
      beforeSrc={backend.toAssetUrl(target.before)}
      afterSrc={backend.toAssetUrl(target.after)}
      isVideo={target.isVideo}
      width={target.width}
      height={target.height}
      onClose={onClose}
    />
  );
}
