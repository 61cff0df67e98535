// Starting a recording replaces the start form with the running recording,
// and stopping it replaces the running recording with its saved details:
// the button that was pressed leaves the page, and the focus would fall to
// the document's body, from where a keyboard or screen-reader user has to
// find the way back from the top. The focus moves on instead to the control
// that takes the pressed one's place.

import { useEffect, useRef, type RefObject } from "react";

/** What the Record view's body shows. */
export type RecordBody = "start" | "live" | "details" | "other";

const ENABLED = "button:not(:disabled)";

// Where the focus goes after each change of the body that replaces the
// pressed control: while recording, Pause (or Resume) in the controls; for
// the saved recording, the first of its actions that can be used now (an
// upload waits for the audio's optimization, exporting never does).
const TARGETS: Readonly<Partial<Record<`${RecordBody}>${RecordBody}`, string>>> = {
  "start>live": `.local-record-controls ${ENABLED}`,
  "live>details": [".local-record-progress-actions", ".local-record-compression", ".local-record-file-actions"]
    .map((group) => `${group} ${ENABLED}`)
    .join(", "),
};

function focusLost(): boolean {
  const focused = document.activeElement;
  return focused === null || focused === document.body || !focused.isConnected;
}

/**
 * Moves the focus into `container` when its body changes from the start
 * form to a running recording, or from a running recording to its details,
 * while the view is shown and the focus has nowhere else to be. A focus the
 * user has put elsewhere meanwhile stays where it is.
 */
export function useFocusHandOff(container: RefObject<HTMLElement | null>, body: RecordBody, shown: boolean): void {
  const previous = useRef(body);
  useEffect(() => {
    const before = previous.current;
    previous.current = body;
    const target = TARGETS[`${before}>${body}`];
    if (target === undefined || !shown || !focusLost()) return;
    // querySelector answers the first match in document order, which is
    // the order of the groups on the screen.
    container.current?.querySelector<HTMLElement>(target)?.focus();
  }, [body, shown, container]);
}
