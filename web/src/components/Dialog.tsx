import * as RadixDialog from "@radix-ui/react-dialog";
import { useRef, type ReactNode } from "react";

import { translate } from "../i18n/translate";
import { IconButton } from "./IconButton";

interface DialogProps {
  open: boolean;
  title: string;
  description?: string;
  /** The element that receives the focus when the dialog closes, instead of the opener. */
  returnFocusId?: string;
  onClose(): void;
  children?: ReactNode;
}

/**
 * A modal dialog over a scrim, marked modal for assistive technology. While
 * it is open the focus stays inside it and the page behind is hidden from
 * assistive technology; Escape and the close button close it. A press on the
 * scrim does not: a half-filled form would be lost to a stray click.
 */
export function Dialog({ open, title, description, returnFocusId, onClose, children }: DialogProps) {
  const content = useRef<HTMLDivElement>(null);
  // The element that had the focus when the dialog opened: the toolkit only
  // knows a trigger of its own, which these dialogs do not have.
  const opener = useRef<HTMLElement | null>(null);
  // Without a description the dialog names no description element at all.
  const described = description ? {} : { "aria-describedby": undefined };
  return (
    <RadixDialog.Root open={open} onOpenChange={(next) => next || onClose()}>
      <RadixDialog.Overlay className="dialog-overlay">
        <RadixDialog.Content
          ref={content}
          className="dialog-content"
          // The toolkit hides the page behind from assistive technology, but
          // says nothing of it on the dialog: without this a screen reader
          // does not know to keep its reading inside.
          aria-modal="true"
          {...described}
          onOpenAutoFocus={(event) => {
            // The dialog itself takes the focus, so its title and description
            // are read first rather than the close button's name.
            event.preventDefault();
            opener.current = document.activeElement instanceof HTMLElement ? document.activeElement : null;
            content.current?.focus();
          }}
          onCloseAutoFocus={(event) => {
            event.preventDefault();
            const target = returnFocusId ? document.getElementById(returnFocusId) : opener.current;
            if (target?.isConnected) target.focus();
          }}
          onPointerDownOutside={(event) => event.preventDefault()}
          onFocus={(event) => {
            // The toolkit's focus trap moves the focus without scrolling
            // when Tab or Shift+Tab wraps around, which can leave the focused
            // control far outside the dialog's scrolled box.
            if (event.target !== event.currentTarget)
              event.target.scrollIntoView?.({ block: "nearest", inline: "nearest" });
          }}
        >
          <div className="dialog-heading">
            <RadixDialog.Title dir="auto">{title}</RadixDialog.Title>
            <IconButton label={translate("Close dialog")} icon="close" onClick={onClose} />
          </div>
          {description && <RadixDialog.Description className="muted">{description}</RadixDialog.Description>}
          {children}
        </RadixDialog.Content>
      </RadixDialog.Overlay>
    </RadixDialog.Root>
  );
}
