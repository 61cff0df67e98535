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
  /** The record version a failure was met with: a changed record asks again. */
  failedWith: string | null;
  /** Advanced to ask for the address again. */
  ask: number;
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
  | { type: "playbackRefused"; version: string }
  | { type: "playbackAgain" }
  | { type: "recordChanged"; version: string }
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
    playback: { url: null, failed: false, opening: true, failedWith: null, ask: 0 },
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
      return playback(state, { url: event.url, failed: false, failedWith: null, opening: false });
    // A refusal keeps the address given before; the player shows the failure.
    case "playbackRefused":
      return playback(state, { failed: true, failedWith: event.version, opening: false });
    case "playbackAgain":
      return playback(state, { ask: state.playback.ask + 1 });
    case "recordChanged": {
      const { failedWith, ask } = state.playback;
      return failedWith !== null && failedWith !== event.version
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
