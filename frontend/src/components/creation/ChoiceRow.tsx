import { FormRow, SegmentedControl } from "../ui";

/** A labelled row with a full-width segmented choice. */
export function ChoiceRow<V extends string>({
  label,
  hint,
  value,
  options,
  onChange,
}: {
  label: string;
  hint?: string;
  value: V;
  options: [V, string][];
  onChange: (value: V) => void;
}) {
  return (
    <FormRow label={label} hint={hint}>
      <SegmentedControl
        fullWidth
        ariaLabel={label}
        value={value}
        onChange={onChange}
        options={options.map(([v, l]) => ({ value: v, label: l }))}
      />
    </FormRow>
  );
}
