import { useCallback, useId, useMemo, useRef, useState, type KeyboardEvent } from "react";

import { textDirection, translate } from "../i18n/translate";
import { Icon } from "./icons";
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

/** A drop-down choice whose list opens below its trigger, aligned to its start. */
export function Select({ id, label, value, options, placeholder, disabled = false, invalid = false, onChange }: SelectProps) {
  const [open, setOpen] = useState(false);
  const trigger = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const parts = useMemo(() => [trigger, list], []);
  const listId = useId();
  const chosen = options.find((option) => option.value === value);
  const shown = chosen?.label ?? placeholder ?? translate("Choose an option");
  const close = useCallback(() => setOpen(false), []);
  useDismiss(open, parts, close);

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
        <span className={chosen ? "select-value" : "select-value select-placeholder"}>{shown}</span>
        <Icon name="chevron-down" />
      </button>
      {open && (
        <div ref={list} id={listId} className="select-content" role="listbox" aria-label={label} dir={textDirection()} onKeyDown={onListKey}>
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
                <span>{option.label}</span>
                {option.detail && <span className="select-item-detail">{option.detail}</span>}
              </span>
              {option.value === value && <Icon name="check" />}
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
