// What a screen reader is told when a local recording changes: started,
// paused, resumed, marked, interrupted, being saved and saved. The words
// come from comparing two states of the store, one change after the other,
// so the polls that only move a running recording's time and level say
// nothing, and each change is said once.

import type { MessageValues } from "../../i18n/translate";
import { stateAccepts } from "../../shared/commands";
import type { LocalRecordingsState } from "./localRecordings";
import type { Recording } from "./recording";

/** A catalog key and its values, translated when it is said. */
export interface Announcement {
  key: string;
  values?: MessageValues;
}

// Not stopped yet: the core still takes a stop for it.
function unstopped(state: string | undefined): boolean {
  return stateAccepts(state, "stop");
}

/** Each recording of a state by its id, the running one as the store holds it last. */
function byId(state: LocalRecordingsState): Map<string, Recording> {
  const recordings = new Map(state.captures.map((recording) => [recording.id, recording]));
  if (state.active !== null) recordings.set(state.active.id, state.active);
  return recordings;
}

function stateChange(before: Recording | undefined, after: Recording): Announcement | null {
  const was = before?.state;
  const now = after.state;
  if (was === now) return null;
  if (now === "recording") {
    return { key: was === undefined || was === "starting" ? "Recording started" : "Recording audio" };
  }
  if (was === undefined) return null;
  if (now === "paused" && was === "recording") return { key: "Recording paused" };
  if (now === "interrupted" && unstopped(was)) return { key: "Recording interrupted" };
  if (now === "saved_local" && unstopped(was)) return { key: "Saved on this device" };
  return null;
}

function markerAdded(before: Recording | undefined, after: Recording): Announcement | null {
  if (before === undefined || !unstopped(after.state)) return null;
  const count = after.markers?.length ?? 0;
  return count > (before.markers?.length ?? 0) ? { key: "Saved markers: {count}", values: { count } } : null;
}

/**
 * What changed for the user from `before` to `after`, or null. Nothing is
 * said for the account's first listing or across a change of account: what
 * is there then did not change under the user's eyes.
 */
export function recordingAnnouncement(before: LocalRecordingsState, after: LocalRecordingsState): Announcement | null {
  if (after.ownerKey === null || after.ownerKey !== before.ownerKey || after.epoch !== before.epoch) return null;
  if (!before.loaded) return null;
  const previous = byId(before);
  for (const recording of byId(after).values()) {
    const prior = previous.get(recording.id);
    const said = stateChange(prior, recording) ?? markerAdded(prior, recording);
    if (said !== null) return said;
  }
  if (after.busy === "stop" && before.busy !== "stop") return { key: "Saving recording" };
  return null;
}
