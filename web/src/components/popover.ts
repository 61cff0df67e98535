import { useEffect, type RefObject } from "react";

/**
 * Closes an open list on Escape or on a press outside its trigger and list.
 * Escape closes only the list: a dialog around it stays open. Focus inside
 * the list goes back to the trigger, rather than to the page with the
 * removed list; a press outside may then move it on to what it lands on.
 */
export function useDismiss(
  open: boolean,
  trigger: RefObject<HTMLElement | null>,
  popup: RefObject<HTMLElement | null>,
  close: () => void,
): void {
  useEffect(() => {
    if (!open) return undefined;
    const dismiss = () => {
      if (popup.current?.contains(document.activeElement)) trigger.current?.focus({ preventScroll: true });
      close();
    };
    const onPointer = (event: Event) => {
      const target = event.target as Node | null;
      if ([trigger, popup].some((part) => part.current && target && part.current.contains(target))) return;
      dismiss();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.stopPropagation();
      dismiss();
    };
    document.addEventListener("pointerdown", onPointer, true);
    document.addEventListener("keydown", onKey, true);
    return () => {
      document.removeEventListener("pointerdown", onPointer, true);
      document.removeEventListener("keydown", onKey, true);
    };
  }, [open, trigger, popup, close]);
}

/** Moves focus among the enabled items of a list with the arrow, Home and End keys. */
export function moveFocus(list: HTMLElement | null, key: string, selector: string): boolean {
  if (!list) return false;
  const items = Array.from(list.querySelectorAll<HTMLElement>(selector)).filter(
    (item) => item.getAttribute("aria-disabled") !== "true",
  );
  if (items.length === 0) return false;
  const current = items.indexOf(document.activeElement as HTMLElement);
  let next: number;
  if (key === "ArrowDown") next = current < 0 ? 0 : (current + 1) % items.length;
  else if (key === "ArrowUp") next = current <= 0 ? items.length - 1 : current - 1;
  else if (key === "Home") next = 0;
  else if (key === "End") next = items.length - 1;
  else return false;
  items[next]?.focus();
  return true;
}
