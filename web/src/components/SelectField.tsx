// A labelled drop-down field of the recording screens.

import { Select, type SelectOption } from "./Select";

interface SelectFieldProps {
  id: string;
  label: string;
  value: string;
  options: readonly SelectOption[];
  disabled: boolean;
  onChange(value: string): void;
}

export function SelectField({ id, label, value, options, disabled, onChange }: SelectFieldProps) {
  return (
    <div className="field">
      <label htmlFor={id}>{label}</label>
      <Select id={id} label={label} value={value} options={options} disabled={disabled} onChange={onChange} />
    </div>
  );
}
