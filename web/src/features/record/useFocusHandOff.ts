// The focus must not fall to the document's body, from where a keyboard or
// screen-reader user has to find the way back from the top. On the Record
// view it would, twice over: starting a recording replaces the start form
// with the running recording, and stopping it replaces the running
// recording with its saved details, so the pressed button leaves the page;
// and a control is disabled while its action runs, which makes WebKit (the
// desktop's engine) move the focus off it to the body. When the action is
// over, the focus goes back to the control that had it, or, when that one
// is gone, to the control that takes its place.

import { useEffect, useRef, type RefObject } from "react";

/** What the Record view's body shows. */
export type RecordBody = "start" | "live" | "details" | "other";

const ENABLED = "button:not(:disabled)";

// The control that takes a gone one's place in each body: while recording,
// Pause (or Resume) in the controls; for the saved recording, the first of
// its actions that can be used now (an upload waits for the audio's
// optimization, exporting never does). querySelector answers the first
// match in document order, which is the order of the groups on the screen.
const TARGETS: Readonly<Partial<Record<RecordBody, string>>> = {
  live: `.local-record-controls ${ENABLED}`,
  details: [".local-record-progress-actions", ".local-record-compression", ".local-record-file-actions"]
    .map((group) => `${group} ${ENABLED}`)
    .join(", "),
};

// The changes of body that take the pressed control away with them.
const REPLACING = new Set(["start>live", "live>details"]);

function focusLost(): boolean {
  const focused = document.activeElement;
  return focused === null || focused === document.body || !focused.isConnected;
}

/**
 * Puts the focus back into `container` once an action ends (`busy` returns
 * to null) or the body changes from the start form to a running recording
 * or from a running recording to its details, while the view is shown and
 * the focus has nowhere else to be. A focus the user has put elsewhere
 * meanwhile stays where it is.
 */
export function useFocusHandOff(
  container: RefObject<HTMLElement | null>,
  body: RecordBody,
  busy: string | null,
  shown: boolean,
): void {
  const last = useRef<{ body: RecordBody; busy: string | null; focused: HTMLElement | null }>({
    body,
    busy,
    focused: null,
  });
  useEffect(() => {
    const node = container.current;
    if (node === null) return;
    const remember = (event: FocusEvent) => {
      if (event.target instanceof HTMLElement) last.current.focused = event.target;
    };
    node.addEventListener("focusin", remember);
    return () => node.removeEventListener("focusin", remember);
  }, [container]);
  useEffect(() => {
    const before = last.current;
    const replaced = REPLACING.has(`${before.body}>${body}`);
    const settled = before.busy !== null && busy === null;
    last.current = { ...before, body, busy };
    if (!(replaced || settled) || busy !== null || !shown || !focusLost()) return;
    const held = before.focused;
    if (!replaced && held !== null && held.isConnected && !held.matches(":disabled")) {
      held.focus();
      return;
    }
    const target = TARGETS[body];
    if (target !== undefined) container.current?.querySelector<HTMLElement>(target)?.focus();
  }, [body, busy, shown, container]);
}
