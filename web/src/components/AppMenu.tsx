import * as RadixMenu from "@radix-ui/react-dropdown-menu";
import { Fragment, useRef, useState } from "react";

import { textDirection, translate } from "../i18n/translate";
import { Button } from "./Button";
import { Icon } from "./Icon";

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
  // The toolkit opens the menu on the press of a pointer or a key. A click
  // that neither came with (assistive technology pressing the button, a
  // script) opens it too.
  const pressed = useRef(false);
  const direction = textDirection();
  return (
    // Not modal: the page behind stays as it is while the menu is open, and
    // a press outside or the focus leaving closes it.
    <RadixMenu.Root open={open} onOpenChange={setOpen} dir={direction} modal={false}>
      <RadixMenu.Trigger asChild>
        <Button
          variant="ghost"
          size="icon"
          aria-label={translate("Application menu")}
          title={translate("Application menu")}
          onPointerDown={() => (pressed.current = true)}
          onClick={() => {
            if (!pressed.current) setOpen((value) => !value);
            pressed.current = false;
          }}
        >
          <Icon name="ellipsis" />
        </Button>
      </RadixMenu.Trigger>
      <RadixMenu.Content
        className="menu-content"
        side="bottom"
        align="end"
        sideOffset={GAP}
        collisionPadding={WINDOW_MARGIN}
      >
        {entries.map((entry) => (
          <Fragment key={entry.id}>
            {entry.separated && <RadixMenu.Separator className="menu-separator" />}
            <RadixMenu.Item className={entry.danger ? "menu-item menu-danger" : "menu-item"} onSelect={entry.onSelect}>
              <Icon name={entry.icon} />
              <span>{entry.label}</span>
            </RadixMenu.Item>
          </Fragment>
        ))}
      </RadixMenu.Content>
    </RadixMenu.Root>
  );
}
