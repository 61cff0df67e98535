// Live regions in views that are hidden and shown again. The frame keeps its
// views mounted and hides the ones not shown; when one is shown again, the
// engine puts its content back into the accessibility tree as additions, and
// a screen reader speaks every status, alert and log in it once more, though
// nothing in them changed. So a region whose view was hidden stays quiet
// (aria-live "off") once shown again, until its text changes or the user next
// acts (a key, a press, the focus moving); then it speaks as before. The
// switch happens in the same turn as the change, before the engine looks at
// the page, so the change is heard; and ending the quiet emits nothing. A
// quiet region must not outlive the user's next act: the dialogs leave every
// element with aria-live, "off" or not, exposed behind them.

import { createContext, useContext, useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";

/** Whether the view around is shown; the frame sets it, outside views it is true. */
export const ViewShownContext = createContext(true);

export interface QuietLiveRegion<T extends HTMLElement> {
  ref: RefObject<T | null>;
  /** Quiet now: an alert then shows as a plain status, so it does not come back as an alert. */
  quiet: boolean;
  /** The region's aria-live: "off" while it must not speak, else undefined (its role's own). */
  live: "off" | undefined;
}

export function useQuietOnReturn<T extends HTMLElement>(): QuietLiveRegion<T> {
  const shown = useContext(ViewShownContext);
  const ref = useRef<T>(null);
  const [quiet, setQuiet] = useState(!shown);
  // The text the region held when its view was shown again.
  const heldText = useRef<string | null>(null);

  useLayoutEffect(() => {
    // Hidden, the region is out of the tree: going quiet now is heard by no one.
    if (!shown) setQuiet(true);
  }, [shown]);

  // After every render: the text can change with any render of the region's
  // owner, and the region must speak again in the same commit as the change.
  // It sets state only once per return of the view, so it cannot loop.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useLayoutEffect(() => {
    if (!shown || !quiet) {
      heldText.current = null;
      return;
    }
    const text = ref.current?.textContent ?? "";
    if (heldText.current === null) heldText.current = text;
    else if (text !== heldText.current) setQuiet(false);
  });

  useEffect(() => {
    if (!shown || !quiet) return undefined;
    const speak = () => setQuiet(false);
    const acts = ["keydown", "pointerdown", "focusin"] as const;
    for (const act of acts) document.addEventListener(act, speak, true);
    return () => {
      for (const act of acts) document.removeEventListener(act, speak, true);
    };
  }, [shown, quiet]);

  return { ref, quiet, live: quiet ? "off" : undefined };
}
