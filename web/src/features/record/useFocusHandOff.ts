// Where the focus goes on the Record view once an action is over: starting
// a recording replaces the start form with the running recording, and
// stopping it replaces the running recording with its saved details, so the
// pressed button leaves the page; and a control is disabled while its
// action runs. The shared hand-back returns the focus to the control that
// had it, or to the one named here for each body when that one is gone.

import type { RefObject } from "react";

import { useFocusHandBack } from "../../shared/useFocusHandBack";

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

const replaces = (before: string, now: string) => REPLACING.has(`${before}>${now}`);

/**
 * Puts the focus back into `container` once an action ends (`busy` returns
 * to null) or the body changes from the start form to a running recording
 * or from a running recording to its details, while the view is shown and
 * the focus has nowhere else to be.
 */
export function useFocusHandOff(
  container: RefObject<HTMLElement | null>,
  body: RecordBody,
  busy: string | null,
  shown: boolean,
): void {
  useFocusHandBack(container, busy !== null, shown, { key: body, replaces, target: TARGETS[body] });
}
