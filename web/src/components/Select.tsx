import {
  useCallback,
  useEffect,
  useId,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type CSSProperties,
  type KeyboardEvent,
} from "react";
import { createPortal } from "react-dom";

import { textDirection, translate } from "../i18n/translate";
import { Icon } from "./Icon";
import { moveFocus, useDismiss } from "./popover";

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
const LIST_HEIGHT = 260;
// Below this much room under the trigger the list would show barely one or
// two options; it then opens above the trigger when there is more room there.
const LEAST_ROOM = 120;

/** Where the list goes: under the trigger, as wide as it, kept inside the window. */
function listPosition(trigger: HTMLElement, direction: "rtl" | "ltr"): CSSProperties {
  const rect = trigger.getBoundingClientRect();
  const below = window.innerHeight - rect.bottom - GAP - WINDOW_MARGIN;
  const above = rect.top - GAP - WINDOW_MARGIN;
  const inline: CSSProperties = direction === "rtl" ? { right: window.innerWidth - rect.right } : { left: rect.left };
  const style: CSSProperties = { ...inline, width: rect.width };
  if (below < LEAST_ROOM && above > below) {
    return { ...style, bottom: window.innerHeight - rect.top + GAP, maxHeight: Math.min(LIST_HEIGHT, above) };
  }
  return { ...style, top: rect.bottom + GAP, maxHeight: Math.min(LIST_HEIGHT, Math.max(below, 0)) };
}

/**
 * A drop-down choice whose list opens below its trigger, aligned to its
 * start. The list lives at the top of the page, over every dialog, so no
 * scrolling box around the trigger clips it.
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
  const [open, setOpen] = useState(false);
  const trigger = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const parts = useMemo(() => [trigger, list], []);
  const listId = useId();
  const chosen = options.find((option) => option.value === value);
  const shown = chosen?.label ?? placeholder ?? translate("Choose an option");
  const [position, setPosition] = useState<CSSProperties>({});
  const direction = textDirection();
  const close = useCallback(() => setOpen(false), []);
  useDismiss(open, parts, close);

  useLayoutEffect(() => {
    if (open && trigger.current) setPosition(listPosition(trigger.current, direction));
  }, [open, direction]);
  // The list stays where it opened; when the box around the trigger scrolls
  // or the window changes size, it closes rather than float away from it.
  useEffect(() => {
    if (!open) return undefined;
    const onScroll = (event: Event) => {
      if (!(event.target instanceof Node && list.current?.contains(event.target))) close();
    };
    window.addEventListener("scroll", onScroll, true);
    window.addEventListener("resize", close);
    return () => {
      window.removeEventListener("scroll", onScroll, true);
      window.removeEventListener("resize", close);
    };
  }, [open, close]);

  const openList = () => {
    if (disabled) return;
    setOpen(true);
    requestAnimationFrame(() => {
      const selected = list.current?.querySelector<HTMLElement>('[aria-selected="true"]');
      (selected ?? list.current?.querySelector<HTMLElement>('[role="option"]'))?.focus();
    });
  };
  const choose = (option: SelectOption) => {
    if (option.disabled) return;
    setOpen(false);
    trigger.current?.focus();
    if (option.value !== value) onChange(option.value);
  };
  const onListKey = (event: KeyboardEvent<HTMLDivElement>) => {
    if (moveFocus(list.current, event.key, '[role="option"]')) event.preventDefault();
    else if (event.key === "Tab") setOpen(false);
  };

  return (
    <div className="select">
      <button
        ref={trigger}
        type="button"
        id={id}
        className="select-trigger"
        aria-label={label}
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={open ? listId : undefined}
        aria-invalid={invalid || undefined}
        title={shown}
        disabled={disabled}
        onClick={() => (open ? setOpen(false) : openList())}
        onKeyDown={(event) => {
          if (event.key === "ArrowDown" || event.key === "ArrowUp") {
            event.preventDefault();
            openList();
          }
        }}
      >
        <span className={chosen ? "select-value" : "select-value select-placeholder"} dir="auto">
          {shown}
        </span>
        <Icon name="chevron-down" />
      </button>
      {open &&
        createPortal(
          <div
            ref={list}
            id={listId}
            className="select-content"
            role="listbox"
            aria-label={label}
            dir={direction}
            style={position}
            onKeyDown={onListKey}
          >
            {options.map((option) => (
              <div
                key={option.value}
                role="option"
                tabIndex={-1}
                className="select-item"
                aria-selected={option.value === value}
                aria-disabled={option.disabled || undefined}
                onClick={() => choose(option)}
                onKeyDown={(event) => {
                  if (event.key === "Enter" || event.key === " ") {
                    event.preventDefault();
                    choose(option);
                  }
                }}
              >
                <span className="select-item-text">
                  <span dir="auto">{option.label}</span>
                  {option.detail && <span className="select-item-detail">{option.detail}</span>}
                </span>
                {option.value === value && <Icon name="check" />}
              </div>
            ))}
          </div>,
          document.body,
        )}
    </div>
  );
}
