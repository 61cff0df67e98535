import { useEffect, useId, useRef, type ReactNode } from "react";

import { translate } from "../i18n/translate";
import { Button } from "./Button";
import { Icon } from "./Icon";

interface DialogProps {
  open: boolean;
  title: string;
  description?: string;
  /** The element that receives the focus when the dialog closes, instead of the opener. */
  returnFocusId?: string;
  onClose(): void;
  children?: ReactNode;
}

/** A modal dialog over a scrim; Escape and the close button close it. */
export function Dialog({ open, title, description, returnFocusId, onClose, children }: DialogProps) {
  const content = useRef<HTMLDivElement>(null);
  const titleId = useId();
  const descriptionId = useId();
  useEffect(() => {
    if (!open) return undefined;
    const opener = document.activeElement as HTMLElement | null;
    content.current?.focus();
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") onClose();
    };
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("keydown", onKey);
      const target = returnFocusId ? document.getElementById(returnFocusId) : opener;
      target?.focus();
    };
  }, [open, onClose, returnFocusId]);
  if (!open) return null;
  return (
    <div className="dialog-overlay">
      <div
        ref={content}
        className="dialog-content"
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        aria-describedby={description ? descriptionId : undefined}
        tabIndex={-1}
      >
        <div className="dialog-heading">
          <h2 id={titleId} dir="auto">
            {title}
          </h2>
          <Button
            variant="ghost"
            size="icon"
            aria-label={translate("Close dialog")}
            title={translate("Close dialog")}
            onClick={onClose}
          >
            <Icon name="close" />
          </Button>
        </div>
        {description && (
          <p id={descriptionId} className="muted">
            {description}
          </p>
        )}
        {children}
      </div>
    </div>
  );
}
