import { SegmentedControl } from "./SegmentedControl";

export type AspectRatio = "16:9" | "9:16" | "1:1" | (string & {});

/** A small frame of the ratio, drawn inside a 14 px box. */
function RatioFrame({ ratio }: { ratio: string }) {
  const [w, h] = ratio.split(":").map(Number);
  const scale = 12 / Math.max(w || 1, h || 1);
  return (
    <span className="inline-flex h-3.5 w-3.5 items-center justify-center" aria-hidden="true">
      <span
        className="block rounded-[2px] border border-current"
        style={{ width: `${Math.max(4, (w || 1) * scale)}px`, height: `${Math.max(4, (h || 1) * scale)}px` }}
      />
    </span>
  );
}

export function AspectRatioPicker({
  value,
  onChange,
  order = ["16:9", "9:16", "1:1"],
  disabled,
}: {
  value: AspectRatio;
  onChange: (value: AspectRatio) => void;
  order?: AspectRatio[];
  disabled?: boolean;
}) {
  return (
    <SegmentedControl
      fullWidth
      value={value}
      onChange={onChange}
      disabled={disabled}
      options={order.map((ratio) => ({ value: ratio, label: ratio, icon: <RatioFrame ratio={ratio} /> }))}
    />
  );
}
