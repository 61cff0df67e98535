import { Fragment, useCallback, useLayoutEffect, useRef, useState, type CSSProperties } from "react";

import { textDirection, translate } from "../i18n/translate";
import { Button } from "./Button";
import { Icon } from "./Icon";
import { moveFocus, useDismiss } from "./popover";

export interface MenuEntry {
  id: string;
  label: string;
  icon: string;
  danger?: boolean;
  /** A separator is drawn before the entry. */
  separated?: boolean;
  onSelect(): void;
}

const GAP = 6;
const WINDOW_MARGIN = 10;

/** The header's application menu: opens below its trigger, aligned to the end. */
export function AppMenu({ entries }: { entries: readonly MenuEntry[] }) {
  const [open, setOpen] = useState(false);
  const [position, setPosition] = useState<CSSProperties>({});
  const trigger = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const close = useCallback(() => setOpen(false), []);
  useDismiss(open, trigger, menu, close);
  const direction = textDirection();

  useLayoutEffect(() => {
    if (!open || !trigger.current) return;
    const rect = trigger.current.getBoundingClientRect();
    const top = rect.bottom + GAP;
    const maxHeight = Math.max(window.innerHeight - top - WINDOW_MARGIN, 0);
    const style: CSSProperties =
      direction === "rtl"
        ? { top, left: Math.max(rect.left, WINDOW_MARGIN), maxHeight }
        : { top, right: Math.max(window.innerWidth - rect.right, WINDOW_MARGIN), maxHeight };
    setPosition(style);
    menu.current?.querySelector<HTMLElement>('[role="menuitem"]')?.focus();
  }, [open, direction]);

  const select = (entry: MenuEntry) => {
    setOpen(false);
    entry.onSelect();
  };

  return (
    <>
      <Button
        ref={trigger}
        variant="ghost"
        size="icon"
        aria-label={translate("Application menu")}
        title={translate("Application menu")}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((value) => !value)}
      >
        <Icon name="ellipsis" />
      </Button>
      {open && (
        <div
          ref={menu}
          className="menu-content"
          role="menu"
          dir={direction}
          style={position}
          onKeyDown={(event) => {
            if (moveFocus(menu.current, event.key, '[role="menuitem"]')) event.preventDefault();
            else if (event.key === "Tab") setOpen(false);
          }}
        >
          {entries.map((entry) => (
            <Fragment key={entry.id}>
              {entry.separated && <div className="menu-separator" role="separator" />}
              <button
                type="button"
                role="menuitem"
                tabIndex={-1}
                className={entry.danger ? "menu-item menu-danger" : "menu-item"}
                onClick={() => select(entry)}
              >
                <Icon name={entry.icon} />
                <span>{entry.label}</span>
              </button>
            </Fragment>
          ))}
        </div>
      )}
    </>
  );
}
