import {
  useCallback,
  useEffect,
  useId,
  useLayoutEffect,
  useRef,
  useState,
  type CSSProperties,
  type KeyboardEvent,
  type RefObject,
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

// While the pointer rests on a scroll button the list moves this far every
// SCROLL_TICK milliseconds: about one option at a time.
const SCROLL_STEP = 32;
const SCROLL_TICK = 50;

interface Ends {
  up: boolean;
  down: boolean;
}

/** A closed list, or one that shows all its options, hides neither end. */
const NO_ENDS: Ends = { up: false, down: false };

/** Which ends of the list are scrolled out of sight. */
function hiddenEnds(viewport: HTMLElement): Ends {
  return {
    up: viewport.scrollTop > 0.5,
    down: viewport.scrollTop + viewport.clientHeight < viewport.scrollHeight - 0.5,
  };
}

/**
 * The strip at one end of a list that scrolls it on: while the pointer
 * rests on it or presses it. Keyboard users move through the options
 * instead, which scrolls the list as well; so the strip takes no focus and
 * is hidden from assistive technology.
 */
function ScrollButton({ edge, viewport }: { edge: "up" | "down"; viewport: RefObject<HTMLDivElement | null> }) {
  const timer = useRef<number | null>(null);
  const stop = useCallback(() => {
    if (timer.current !== null) window.clearInterval(timer.current);
    timer.current = null;
  }, []);
  const start = () => {
    if (timer.current !== null) return;
    const step = () => viewport.current?.scrollBy({ top: edge === "up" ? -SCROLL_STEP : SCROLL_STEP });
    step();
    timer.current = window.setInterval(step, SCROLL_TICK);
  };
  // At its end the strip is taken away while the pointer is still on it,
  // so no pointerleave comes to stop the timer.
  useEffect(() => stop, [stop]);
  return (
    <div
      className={`select-scroll select-scroll-${edge}`}
      aria-hidden="true"
      onPointerEnter={start}
      onPointerDown={(event) => {
        // The press stays with the list: focus does not leave the option.
        event.preventDefault();
        start();
      }}
      onPointerLeave={stop}
    >
      <Icon name={edge === "up" ? "chevron-up" : "chevron-down"} />
    </div>
  );
}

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
  const viewport = useRef<HTMLDivElement>(null);
  const [ends, setEnds] = useState(NO_ENDS);
  // Whether focus last moved by key (or by opening), not under the pointer.
  const keyed = useRef(false);
  const listId = useId();
  const chosen = options.find((option) => option.value === value);
  const shown = chosen?.label ?? placeholder ?? translate("Choose an option");
  const [position, setPosition] = useState<CSSProperties>({});
  const direction = textDirection();
  const close = useCallback(() => setOpen(false), []);
  useDismiss(open, trigger, list, close);

  useLayoutEffect(() => {
    if (open && trigger.current) {
      const next = listPosition(trigger.current, direction);
      setPosition((last) => (samePosition(last, next) ? last : next));
    }
  }, [open, direction]);
  // Focus moves into the list in the same task that opened it, so a key
  // pressed right after the opening one already reaches the options.
  useLayoutEffect(() => {
    if (!open) return;
    const selected = list.current?.querySelector<HTMLElement>('[aria-selected="true"]');
    (selected ?? list.current?.querySelector<HTMLElement>('[role="option"]'))?.focus();
  }, [open]);
  // The scroll buttons show while their end of the list is out of sight.
  const showEnds = useCallback(() => {
    if (!viewport.current) return;
    const next = hiddenEnds(viewport.current);
    setEnds((last) => (last.up === next.up && last.down === next.down ? last : next));
  }, []);
  useLayoutEffect(() => {
    if (open) showEnds();
  }, [open, position, options, showEnds]);
  // A list opened again starts with no buttons, so the first ends it finds
  // are a change that keeps a focused option in sight. Cleared only when
  // there is something to clear: even an equal state set here costs a
  // closed list a second render for each render of its parent.
  useLayoutEffect(() => {
    if (!open && (ends.up || ends.down)) setEnds(NO_ENDS);
  }, [open, ends]);
  // A scroll button that comes or goes makes the list's box shorter or
  // longer; an option focused by key stays in sight. (Under the pointer the
  // list is where the pointer scrolled it.)
  useLayoutEffect(() => {
    const focused = document.activeElement;
    if (!keyed.current) return;
    if (focused instanceof HTMLElement && viewport.current?.contains(focused))
      focused.scrollIntoView({ block: "nearest" });
  }, [ends]);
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
    keyed.current = true;
    // Placed before its first paint, so focusing an option scrolls it
    // inside the list's final box.
    if (trigger.current) setPosition(listPosition(trigger.current, direction));
    setOpen(true);
  };
  const choose = (option: SelectOption) => {
    if (option.disabled) return;
    setOpen(false);
    trigger.current?.focus();
    if (option.value !== value) onChange(option.value);
  };
  const onListKey = (event: KeyboardEvent<HTMLDivElement>) => {
    keyed.current = true;
    if (moveFocus(list.current, event.key, '[role="option"]')) event.preventDefault();
    else if (event.key === "PageDown" || event.key === "PageUp") {
      event.preventDefault();
      movePage(viewport.current, event.key === "PageDown" ? 1 : -1);
    } else if (event.key === "Tab") setOpen(false);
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
            className="select-content"
            dir={direction}
            style={position}
            onKeyDown={onListKey}
            onPointerMove={() => (keyed.current = false)}
          >
            {ends.up && <ScrollButton edge="up" viewport={viewport} />}
            <div
              ref={viewport}
              id={listId}
              className="select-viewport"
              role="listbox"
              aria-label={label}
              onScroll={showEnds}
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
            </div>
            {ends.down && <ScrollButton edge="down" viewport={viewport} />}
          </div>,
          document.body,
        )}
    </div>
  );
}

function samePosition(one: CSSProperties, other: CSSProperties): boolean {
  const keys = Object.keys(one) as Array<keyof CSSProperties>;
  return keys.length === Object.keys(other).length && keys.every((key) => one[key] === other[key]);
}

/** Moves focus a list's height on, to the last enabled option that comes into view there. */
function movePage(viewport: HTMLElement | null, way: 1 | -1): void {
  if (!viewport) return;
  const items = Array.from(viewport.querySelectorAll<HTMLElement>('[role="option"]')).filter(
    (item) => item.getAttribute("aria-disabled") !== "true",
  );
  if (items.length === 0) return;
  const current = items.indexOf(document.activeElement as HTMLElement);
  const from = items[current]?.offsetTop ?? viewport.scrollTop;
  const goal = from + way * viewport.clientHeight;
  const ordered = way === 1 ? items : [...items].reverse();
  const reached = ordered.filter((item) => (way === 1 ? item.offsetTop <= goal : item.offsetTop >= goal));
  (reached.at(-1) ?? ordered[0])?.focus();
}
