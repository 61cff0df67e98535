import type { ButtonHTMLAttributes, ReactNode, Ref } from "react";

export type ButtonVariant = "secondary" | "primary" | "ghost" | "danger" | "ask";
export type ButtonSize = "small" | "icon";

interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: ButtonSize;
  busy?: boolean;
  ref?: Ref<HTMLButtonElement>;
  children?: ReactNode;
}

/** A button; while busy it is disabled, announced busy and shows a spinner. */
export function Button({
  variant = "secondary",
  size,
  busy = false,
  className,
  disabled,
  children,
  type,
  ref,
  ...rest
}: ButtonProps) {
  const classes = ["button", `button-${variant}`];
  if (size) classes.push(`button-${size}`);
  if (busy) classes.push("is-busy");
  if (className) classes.push(className);
  return (
    <button
      ref={ref}
      type={type ?? "button"}
      className={classes.join(" ")}
      disabled={disabled || busy}
      aria-busy={busy || undefined}
      {...rest}
    >
      {busy && <span className="busy-icon spin" aria-hidden="true" />}
      {children}
    </button>
  );
}
