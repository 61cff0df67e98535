// An element made anew when what it says changes. A screen reader keeps the
// name it read of an element, and WebKitGTK tells it of no change to a
// button's name (from aria-label or from its content alike); a new element
// is read afresh. Giving the element a `key` from its name makes it new at
// each change, and this ref carries the focus over from the element it
// replaces, so a user on it stays there (and hears the new name).

import { useCallback, useRef } from "react";

export function useRenewedElementRef<T extends HTMLElement>(): (element: T | null) => (() => void) | undefined {
  const carry = useRef(false);
  return useCallback((element: T | null) => {
    if (!element) return undefined;
    if (carry.current) {
      carry.current = false;
      element.focus();
    }
    // Runs while the old element is still in the page, before it leaves.
    return () => {
      carry.current = element === element.ownerDocument.activeElement;
    };
  }, []);
}
