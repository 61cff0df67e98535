import * as RadixSelect from "@radix-ui/react-select";
import { useId } from "react";

import { textDirection, translate } from "../i18n/translate";
import { Icon } from "./Icon";

export interface SelectOption {
  value: string;
  label: string;
  detail?: string;
  disabled?: boolean;
}

interface SelectProps {
  id: string;
  label: string;
  value: string;
  options: readonly SelectOption[];
  placeholder?: string;
  disabled?: boolean;
  invalid?: boolean;
  onChange(value: string): void;
}

const GAP = 4;
const WINDOW_MARGIN = 10;

/**
 * A drop-down choice whose list opens below its trigger, aligned to its
 * start, with scroll buttons at an end scrolled out of sight and a check
 * mark on the chosen option. The trigger is named by its label followed by
 * the shown choice, so the choice is heard, and said, with the name.
 *
 * The trigger is a button that opens a list, not the toolkit's combobox:
 * the desktop's engine makes every combobox an editable text field, and
 * sends no event when the text inside one changes. A button that opens a
 * list is a combo box there that is only chosen from, and a new element
 * for the shown choice tells a screen reader that its name has changed
 * (a changed text alone does not), so the element is made anew with each
 * choice. The tooltip sits on the shown choice itself: on the trigger it
 * would be read as its description, saying the choice twice.
 */
export function Select({
  id,
  label,
  value,
  options,
  placeholder,
  disabled = false,
  invalid = false,
  onChange,
}: SelectProps) {
  const labelId = useId();
  const valueId = useId();
  // An empty value stands for no choice (the placeholder), so an option
  // with one could never be told from it: a source without an id, say.
  const listed = options.filter((option) => option.value !== "");
  const chosen = listed.find((option) => option.value === value);
  const shown = chosen?.label ?? placeholder ?? translate("Choose an option");
  return (
    <div className="select">
      <RadixSelect.Root
        value={chosen ? value : ""}
        disabled={disabled}
        dir={textDirection()}
        onValueChange={(next) => {
          if (next !== value) onChange(next);
        }}
      >
        <span id={labelId} hidden>
          {label}
        </span>
        {/* A choice to be made again is marked on the trigger itself, where the
            style sheet and assistive technology both read it. */}
        {/* eslint-disable-next-line jsx-a11y/role-supports-aria-props */}
        <RadixSelect.Trigger
          id={id}
          className="select-trigger"
          role="button"
          aria-haspopup="listbox"
          aria-autocomplete={undefined}
          aria-labelledby={`${labelId} ${valueId}`}
          aria-invalid={invalid || undefined}
        >
          <span
            key={shown}
            id={valueId}
            className={chosen ? "select-value" : "select-value select-placeholder"}
            dir="auto"
            title={shown}
          >
            {shown}
          </span>
          <Icon name="chevron-down" />
        </RadixSelect.Trigger>
        <RadixSelect.Content
          className="select-content"
          position="popper"
          side="bottom"
          align="start"
          sideOffset={GAP}
          collisionPadding={WINDOW_MARGIN}
          aria-labelledby={labelId}
          onKeyDown={(event) => {
            // The toolkit moves the focus a moment after the key; here it
            // moves at once, so a key that follows straight on (Enter after
            // End) acts on the option the first one reached.
            if (moveByKey(event.currentTarget.querySelector(".select-viewport"), event.key)) event.preventDefault();
          }}
        >
          <RadixSelect.ScrollUpButton className="select-scroll select-scroll-up">
            <Icon name="chevron-up" />
          </RadixSelect.ScrollUpButton>
          <RadixSelect.Viewport className="select-viewport">
            {listed.map((option) => (
              <RadixSelect.Item
                key={option.value}
                value={option.value}
                disabled={option.disabled}
                className="select-item"
              >
                <span className="select-item-text">
                  <RadixSelect.ItemText dir="auto">{option.label}</RadixSelect.ItemText>
                  {option.detail && <span className="select-item-detail">{option.detail}</span>}
                </span>
                <RadixSelect.ItemIndicator className="select-item-indicator">
                  <Icon name="check" />
                </RadixSelect.ItemIndicator>
              </RadixSelect.Item>
            ))}
          </RadixSelect.Viewport>
          <RadixSelect.ScrollDownButton className="select-scroll select-scroll-down">
            <Icon name="chevron-down" />
          </RadixSelect.ScrollDownButton>
        </RadixSelect.Content>
      </RadixSelect.Root>
    </div>
  );
}

/**
 * Moves the focus among the enabled options for the arrow, Home, End, Page
 * Up and Page Down keys; false for any other key.
 */
function moveByKey(viewport: HTMLElement | null, key: string): boolean {
  if (!viewport) return false;
  const items = Array.from(viewport.querySelectorAll<HTMLElement>('[role="option"]')).filter(
    (item) => item.getAttribute("aria-disabled") !== "true",
  );
  if (items.length === 0) return false;
  const current = items.indexOf(document.activeElement as HTMLElement);
  let next: HTMLElement | undefined;
  if (key === "ArrowDown") next = items[Math.min(current + 1, items.length - 1)];
  else if (key === "ArrowUp") next = items[Math.max(current - 1, 0)];
  else if (key === "Home") next = items[0];
  else if (key === "End") next = items.at(-1);
  else if (key === "PageDown" || key === "PageUp") next = pageOn(viewport, items, current, key === "PageDown" ? 1 : -1);
  else return false;
  next?.focus();
  return true;
}

/** The last enabled option that comes into view a list's height on. */
function pageOn(viewport: HTMLElement, items: HTMLElement[], current: number, way: 1 | -1): HTMLElement | undefined {
  const from = items[current]?.offsetTop ?? viewport.scrollTop;
  const goal = from + way * viewport.clientHeight;
  const ordered = way === 1 ? items : [...items].reverse();
  const reached = ordered.filter((item) => (way === 1 ? item.offsetTop <= goal : item.offsetTop >= goal));
  return reached.at(-1) ?? ordered[0];
}
