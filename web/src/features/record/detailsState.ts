// The saved recording's screen: its form, the projects to choose from, the
// playback address, the question readiness and the delete dialog; the
// events that move them. The screen's owner check and readiness token keep
// late replies away from this reducer.

import type { Recording } from "./recording";

export type Readiness = "unknown" | "ready" | "not-ready";

export interface Playback {
  url: string | null;
  failed: boolean;
  /** The first answer has not come yet. */
  opening: boolean;
  /**
   * What playback depended on (see `playbackInputs`) when a failure that a
   * change of them may mend was met: different inputs ask again.
   */
  failedWith: string | null;
  /** A refusal that no change in this view mends: nothing is asked again. */
  lasting: boolean;
  /** Advanced to ask for the address again. */
  ask: number;
}

/**
 * How a refusal of the playback address passes: by itself after a few
 * seconds (the session is being refreshed), with the record's state (it was
 * still open when asked), or not while this view stays mounted (the account
 * changed, the audio or the playback server is unavailable).
 */
export type RefusalPassing = "by-itself" | "with-the-record" | "lasting";

export function refusalPassing(code: string): RefusalPassing {
  if (code === "session_refreshing") return "by-itself";
  if (code === "capture_state_changed") return "with-the-record";
  return "lasting";
}

/**
 * What the playback address and its media depend on: the record's state,
 * its asset's format and its optimization. Saving the record (an upload's
 * progress, a new title) changes none of them.
 */
export function playbackInputs(recording: Recording): string {
  return JSON.stringify([
    recording.state ?? null,
    recording.asset?.format ?? null,
    recording.compression?.state ?? null,
  ]);
}

export interface DetailsState {
  title: string;
  project: string;
  projects: Array<Record<string, unknown>>;
  projectsFailed: boolean;
  playback: Playback;
  readiness: Readiness;
  checking: boolean;
  checkFailed: boolean;
  deleteOpen: boolean;
}

export type DetailsEvent =
  | { type: "titleEdited"; title: string }
  | { type: "projectChosen"; project: string }
  | { type: "projectsRead"; projects: Array<Record<string, unknown>> }
  | { type: "projectsFailed" }
  | { type: "playbackAnswered"; url: string }
  | { type: "playbackRefused"; code: string; inputs: string }
  | { type: "playerFailed"; inputs: string }
  | { type: "playbackAgain" }
  | { type: "recordChanged"; inputs: string }
  | { type: "checkStarted" }
  | { type: "checkAnswered"; ready: boolean }
  | { type: "checkFailed" }
  | { type: "checkStopped" }
  | { type: "deleteOpened" }
  | { type: "deleteClosed" };

export function initialDetails(recording: Recording): DetailsState {
  return {
    title: recording.title ?? "",
    project: typeof recording.projectId === "string" && recording.projectId !== "" ? recording.projectId : "workspace",
    projects: [],
    projectsFailed: false,
    playback: { url: null, failed: false, opening: true, failedWith: null, lasting: false, ask: 0 },
    readiness: "unknown",
    checking: false,
    checkFailed: false,
    deleteOpen: false,
  };
}

function playback(state: DetailsState, change: Partial<Playback>): DetailsState {
  return { ...state, playback: { ...state.playback, ...change } };
}

export function detailsReducer(state: DetailsState, event: DetailsEvent): DetailsState {
  switch (event.type) {
    case "titleEdited":
      return { ...state, title: event.title };
    case "projectChosen":
      return { ...state, project: event.project };
    case "projectsRead":
      return { ...state, projects: event.projects };
    case "projectsFailed":
      return { ...state, projectsFailed: true };
    case "playbackAnswered":
      return playback(state, { url: event.url, failed: false, failedWith: null, lasting: false, opening: false });
    // A refusal keeps the address given before; the player shows the failure.
    // One that passes by itself is asked again on the view's timer.
    case "playbackRefused": {
      const passing = refusalPassing(event.code);
      return playback(state, {
        failed: true,
        opening: false,
        failedWith: passing === "with-the-record" ? event.inputs : null,
        lasting: passing === "lasting",
      });
    }
    // The media would not play (or the answer was no address): another
    // address for the same audio would fail the same way.
    case "playerFailed":
      return playback(state, { failed: true, opening: false, failedWith: event.inputs });
    case "playbackAgain":
      return state.playback.lasting ? state : playback(state, { ask: state.playback.ask + 1 });
    case "recordChanged": {
      const { failedWith, ask } = state.playback;
      return failedWith !== null && failedWith !== event.inputs
        ? playback(state, { failedWith: null, ask: ask + 1 })
        : state;
    }
    case "checkStarted":
      return { ...state, checking: true };
    case "checkAnswered":
      return { ...state, readiness: event.ready ? "ready" : "not-ready", checkFailed: false, checking: false };
    case "checkFailed":
      return { ...state, readiness: "unknown", checkFailed: true, checking: false };
    case "checkStopped":
      return { ...state, checking: false };
    case "deleteOpened":
      return { ...state, deleteOpen: true };
    case "deleteClosed":
      return { ...state, deleteOpen: false };
  }
}
