import { useTranslation } from "react-i18next";
import { cx } from "../../../components/ui";
import type * as M from "../studioModel";

/** The image tab's choice between MiniMax-H3 and Ideogram 4.6, as two radio cards. */
export function ImageModelPicker({ value, onChange }: { value: M.ImageModel; onChange: (model: M.ImageModel) => void }) {
  const { t } = useTranslation();
  return (
    <div role="radiogroup" aria-label={t("ideogram.modelLabel")} className="grid grid-cols-2 gap-2">
      {(["h3", "ideogram46"] as const).map((m) => (
        <button
          key={m}
          type="button"
          role="radio"
          aria-checked={value === m}
          onClick={() => onChange(m)}
          className={cx("panel-card p-2 text-left", value === m && "shadow-[inset_0_0_0_1px_var(--accent-amber)]")}
        >
          <div className="text-xs font-semibold">{t(m === "h3" ? "ideogram.modelH3" : "ideogram.modelIdeogram")}</div>
          <div className="text-[10px] text-[var(--text-muted)]">{t(m === "h3" ? "ideogram.modelH3Sub" : "ideogram.modelIdeogramSub")}</div>
        </button>
      ))}
    </div>
  );
}
