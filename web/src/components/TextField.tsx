// A labelled one-line text field: the label (with an optional hint or
// control beside it), the input, and the field's error under it.

import type { InputHTMLAttributes, ReactNode } from "react";

interface TextFieldProps extends Omit<InputHTMLAttributes<HTMLInputElement>, "id" | "value" | "onChange"> {
  id: string;
  label: string;
  value: string;
  onChange(value: string): void;
  /** A muted note beside the label, such as "optional". */
  hint?: string;
  /** A control beside the label, such as a link to a help page. */
  aside?: ReactNode;
  /** The field's error, already translated; marks the input invalid. */
  error?: string | undefined;
  /** Controls after the input, placed with it in a row of this class. */
  after?: ReactNode;
  afterClassName?: string;
}

export function TextField({
  id,
  label,
  value,
  onChange,
  hint,
  aside,
  error,
  after,
  afterClassName,
  "aria-describedby": describedBy,
  "aria-invalid": invalid,
  ...input
}: TextFieldProps) {
  const labelled = <label htmlFor={id}>{label}</label>;
  // The caller's descriptions and the error both describe the input.
  const descriptions = [describedBy, error ? `${id}-error` : undefined].filter(Boolean).join(" ");
  const field = (
    <input
      id={id}
      value={value}
      {...input}
      aria-invalid={error ? true : invalid}
      aria-describedby={descriptions || undefined}
      onChange={(event) => onChange(event.target.value)}
    />
  );
  return (
    <div className="field">
      {hint !== undefined || aside !== undefined ? (
        <div className="label-row">
          {labelled}
          {hint !== undefined && <span className="muted small">{hint}</span>}
          {aside}
        </div>
      ) : (
        labelled
      )}
      {after !== undefined ? (
        <div className={afterClassName}>
          {field}
          {after}
        </div>
      ) : (
        field
      )}
      {error && (
        <p id={`${id}-error`} className="field-error">
          {error}
        </p>
      )}
    </div>
  );
}
