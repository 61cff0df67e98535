// The focus must not fall to the document's body, from where a keyboard or
// screen-reader user has to find the way back from the top. It does when a
// control is disabled while the action it started runs, which makes WebKit
// (the desktop's engine) move the focus off it to the body, and when the
// pressed control leaves the page with what it replaced. When the action is
// over, the focus goes back to the control that had it, or, when that one
// is gone, to the control that takes its place.

import { useEffect, useRef, type RefObject } from "react";

/** A change of what a container shows that can take the focused control with it. */
export interface FocusReplacement {
  /** What the container shows now. */
  key: string;
  /** Whether going from `before` to `now` takes the pressed control away. */
  replaces(before: string, now: string): boolean;
  /** The control that takes a gone one's place with `key`, as a selector; the first match wins. */
  target: string | undefined;
}

function focusLost(): boolean {
  const focused = document.activeElement;
  return focused === null || focused === document.body || !focused.isConnected;
}

/**
 * Puts the focus back into `container` once an action ends (`busy` turns
 * false) or `replacement` says its key's change took the pressed control
 * away, while the container is shown and the focus has nowhere else to be.
 * A focus the user has put elsewhere meanwhile stays where it is.
 */
export function useFocusHandBack(
  container: RefObject<HTMLElement | null>,
  busy: boolean,
  shown: boolean,
  replacement?: FocusReplacement,
): void {
  const key = replacement?.key ?? "";
  const last = useRef<{ key: string; busy: boolean; focused: HTMLElement | null }>({ key, busy, focused: null });
  useEffect(() => {
    const node = container.current;
    if (node === null) return;
    // An open list gives the focus back to the control it opened from when
    // it closes, and a chosen option goes with the list: the control, not
    // the option, is the one to come back to.
    const remember = (event: FocusEvent) => {
      if (event.target instanceof HTMLElement && event.target.closest('[role="listbox"]') === null)
        last.current.focused = event.target;
    };
    node.addEventListener("focusin", remember);
    return () => node.removeEventListener("focusin", remember);
  }, [container]);
  // The replacement's rule and target belong to the render that changed the key.
  const current = useRef(replacement);
  current.current = replacement;
  useEffect(() => {
    const before = last.current;
    const replaced = current.current?.replaces(before.key, key) ?? false;
    const settled = before.busy && !busy;
    last.current = { ...before, key, busy };
    if (!(replaced || settled) || busy || !shown) return;
    const target = current.current?.target;
    // After the key that ended the action has done all it does: Enter on a
    // list's option that reaches a button focused meanwhile presses it.
    const handBack = window.setTimeout(() => {
      if (!focusLost()) return;
      const held = before.focused;
      if (!replaced && held !== null && held.isConnected && !held.matches(":disabled")) {
        held.focus();
        return;
      }
      if (target !== undefined) container.current?.querySelector<HTMLElement>(target)?.focus();
    }, 0);
    return () => window.clearTimeout(handBack);
  }, [key, busy, shown, container]);
}
