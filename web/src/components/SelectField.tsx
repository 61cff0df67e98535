// A labelled drop-down field.

import { shownThenLabel } from "../shared/format";
import { Select, type SelectOption } from "./Select";

interface SelectFieldProps {
  id: string;
  label: string;
  /** The drop-down's own name where it differs from the visible label; it follows that label. */
  selectLabel?: string;
  value: string;
  options: readonly SelectOption[];
  disabled?: boolean | undefined;
  onChange(value: string): void;
}

export function SelectField({ id, label, selectLabel, value, options, disabled, onChange }: SelectFieldProps) {
  return (
    <div className="field">
      <label htmlFor={id}>{label}</label>
      <Select
        id={id}
        label={selectLabel ? shownThenLabel(label, selectLabel) : label}
        value={value}
        options={options}
        disabled={disabled ?? false}
        onChange={onChange}
      />
    </div>
  );
}
