import type { ButtonHTMLAttributes } from "react";

import { Button, type ButtonVariant } from "./Button";
import { Icon } from "./Icon";

interface IconButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, "children"> {
  /** The accessible label, also the tooltip; already translated. */
  label: string;
  icon: string;
  variant?: ButtonVariant;
  busy?: boolean;
}

/** A square button holding one icon, named by its label. */
export function IconButton({ label, icon, variant = "ghost", ...rest }: IconButtonProps) {
  return (
    <Button variant={variant} size="icon" aria-label={label} title={label} {...rest}>
      <Icon name={icon} />
    </Button>
  );
}
