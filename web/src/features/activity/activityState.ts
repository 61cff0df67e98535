// The Activity view's state: the lists and how their last read went, the
// open meeting detail, the send dialog and the stops the service accepted;
// the events that move them. The view's mounted and busy guards keep late
// replies away from this reducer.

import { text } from "../../shared/replies";
import { isOngoing, type MeetingSession, type UpcomingMeeting } from "./meetings";

// A stop accepted stays marked until the session reaches one of these.
const AFTER_LOAD_KEEP = ["ended", "media_pending", "processing", "ingested"];

export type ActivityTab = "now" | "upcoming";
export type Read<T> = { ok: true; value: T } | { ok: false; error: string };

export interface OpenDetail {
  meeting: MeetingSession;
  events: unknown[];
  /** The stop's confirmation is asked. */
  confirmStop: boolean;
}

export interface ActivityState {
  tab: ActivityTab;
  loading: boolean;
  error: string;
  lastUpdate: number | null;
  upcoming: UpcomingMeeting[];
  platforms: unknown[];
  platformError: string;
  stopAccepted: string[];
  detail: OpenDetail | null;
  detailError: string;
  /** The send dialog, opened for an upcoming meeting's id or "link". */
  sending: { source: string } | null;
  sendError: string;
  /** A send or a stop is on its way. */
  busy: boolean;
}

export type ActivityEvent =
  | { type: "tabChosen"; tab: ActivityTab }
  | { type: "refreshing" }
  | {
      type: "loaded";
      at: number;
      sessions: Read<MeetingSession[]>;
      upcoming: Read<UpcomingMeeting[]>;
      platforms: Read<unknown[]>;
    }
  | { type: "detailOpened"; meeting: MeetingSession }
  | { type: "detailClosed" }
  | { type: "detailRead"; meeting: MeetingSession; events: unknown[] }
  | { type: "detailFailed"; error: string }
  | { type: "stopConfirming"; confirm: boolean }
  | { type: "stopAccepted"; id: string }
  | { type: "sendOpened"; source: string }
  | { type: "sendClosed" }
  | { type: "sendFailed"; error: string }
  | { type: "busy"; busy: boolean }
  | { type: "failed"; error: string }
  | { type: "left" };

export const initialActivity: ActivityState = {
  tab: "now",
  loading: true,
  error: "",
  lastUpdate: null,
  upcoming: [],
  platforms: [],
  platformError: "",
  stopAccepted: [],
  detail: null,
  detailError: "",
  sending: null,
  sendError: "",
  busy: false,
};

function withDetail(state: ActivityState, change: (open: OpenDetail) => OpenDetail): ActivityState {
  return state.detail ? { ...state, detail: change(state.detail) } : state;
}

// Three reads, each failing alone: the sessions' failure is the view's
// error; the upcoming list's only while its tab is shown.
function loaded(state: ActivityState, event: Extract<ActivityEvent, { type: "loaded" }>): ActivityState {
  let next = { ...state };
  if (event.sessions.ok) {
    const list = event.sessions.value;
    next.stopAccepted = state.stopAccepted.filter((id) => {
      const found = list.find((meeting) => meeting.id === id);
      return found !== undefined && isOngoing(found) && !AFTER_LOAD_KEEP.includes(text(found.state));
    });
    next.lastUpdate = event.at;
    if (state.detail) {
      const open = state.detail.meeting;
      next.detail = { ...state.detail, meeting: list.find((meeting) => meeting.id === open.id) ?? open };
    }
    next.error = "";
  } else {
    next.error = event.sessions.error;
  }
  if (event.platforms.ok) {
    next = { ...next, platforms: event.platforms.value, platformError: "" };
  } else {
    next = { ...next, platforms: [], platformError: event.platforms.error };
  }
  if (event.upcoming.ok) next.upcoming = event.upcoming.value;
  else if (state.tab === "upcoming") next.error = event.upcoming.error;
  next.loading = false;
  return next;
}

export function activityReducer(state: ActivityState, event: ActivityEvent): ActivityState {
  switch (event.type) {
    case "tabChosen":
      return { ...state, tab: event.tab };
    case "refreshing":
      return { ...state, loading: true };
    case "loaded":
      return loaded(state, event);
    case "detailOpened":
      return { ...state, detailError: "", detail: { meeting: event.meeting, events: [], confirmStop: false } };
    case "detailClosed":
      return { ...state, detail: null };
    case "detailRead":
      return withDetail(state, (open) => ({ ...open, meeting: event.meeting, events: event.events }));
    case "detailFailed":
      return { ...state, detailError: event.error };
    case "stopConfirming":
      return withDetail(state, (open) => ({ ...open, confirmStop: event.confirm }));
    // The service took the stop: the meeting shows it pending until a read
    // says otherwise.
    case "stopAccepted": {
      const { id } = event;
      const stopAccepted = state.stopAccepted.includes(id) ? state.stopAccepted : [...state.stopAccepted, id];
      return withDetail({ ...state, stopAccepted }, (open) =>
        open.meeting.id === id ? { ...open, meeting: { ...open.meeting, reason: "user_stop_pending" } } : open,
      );
    }
    case "sendOpened":
      return { ...state, detail: null, sendError: "", sending: { source: event.source } };
    case "sendClosed":
      return { ...state, sending: null };
    case "sendFailed":
      return { ...state, sendError: event.error };
    case "busy":
      return { ...state, busy: event.busy };
    case "failed":
      return { ...state, error: event.error };
    // Leaving the view ends the dialogs, the detail and the confirmation.
    case "left":
      return { ...state, detail: null, sending: null };
  }
}
