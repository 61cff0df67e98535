// Made by scripts/make-capture-states.mjs from src/capture/store/capture_states.cpp; run
// `node scripts/make-capture-states.mjs` in web/ after changing the rows.

import type { RecordingState } from "./types";

/** The requests whose acceptance depends on a recording's state, by the core's names. */
export type CaptureAction =
  | "pause"
  | "stop"
  | "resume"
  | "marker"
  | "retry_live"
  | "edit_details"
  | "upload"
  | "upload_task"
  | "pause_upload"
  | "remove"
  | "playback"
  | "ticker_upload"
  | "marker_sync"
  | "ticker_optimization";

interface StateRow {
  /** At most one recording of the store may be open. */
  open: boolean;
  accepts: readonly CaptureAction[];
}

/** One row per recording state: what the core's state table says of it. */
const STATES: Readonly<Record<RecordingState, StateRow>> = {
  starting: { open: true, accepts: ["stop"] },
  recording: { open: true, accepts: ["pause", "stop", "marker", "retry_live"] },
  paused: { open: true, accepts: ["stop", "resume", "marker"] },
  interrupted: { open: false, accepts: ["stop", "resume", "edit_details", "playback"] },
  saved_local: {
    open: false,
    accepts: ["edit_details", "upload", "upload_task", "remove", "playback", "ticker_optimization"],
  },
  failed_local: { open: false, accepts: ["edit_details", "remove", "playback"] },
  upload_waiting: {
    open: false,
    accepts: ["edit_details", "upload", "upload_task", "pause_upload", "playback", "ticker_upload"],
  },
  uploading: { open: false, accepts: ["edit_details", "upload_task", "pause_upload", "playback"] },
  upload_paused: { open: false, accepts: ["edit_details", "upload", "upload_task", "playback"] },
  upload_failed: { open: false, accepts: ["edit_details", "upload", "upload_task", "pause_upload", "playback"] },
  processing: { open: false, accepts: ["edit_details", "upload_task", "remove", "playback", "ticker_upload"] },
  processing_failed: { open: false, accepts: ["edit_details", "upload_task", "remove", "playback", "marker_sync"] },
  ready: { open: false, accepts: ["edit_details", "upload_task", "remove", "playback", "marker_sync"] },
};

// A word the table does not know (from a file another build wrote) is in
// no row: it is not open and accepts nothing here. (The core still lets
// such a recording be played and its details edited; the page asks the
// table about neither.)
const ROWS: ReadonlyMap<string, StateRow> = new Map(Object.entries(STATES));

function rowOf(state: string | null | undefined): StateRow | undefined {
  return typeof state === "string" ? ROWS.get(state) : undefined;
}

/** The core accepts `action` for a recording in `state`. */
export function stateAccepts(state: string | null | undefined, action: CaptureAction): boolean {
  return rowOf(state)?.accepts.includes(action) ?? false;
}

/** A recording in `state` is open: at most one of the store is. */
export function isOpenState(state: string | null | undefined): boolean {
  return rowOf(state)?.open ?? false;
}
