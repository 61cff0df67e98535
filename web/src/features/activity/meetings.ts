// The meeting assistant's rules: status labels and texts, which meetings
// are ongoing, the event timeline and the elapsed time. The Activity view
// and the app frame (badge, compact line, ongoing strip) share them.

import { text } from "../../shared/replies";
import { translate } from "../../i18n/translate";

export interface MeetingSession {
  id?: unknown;
  state?: unknown;
  reason?: unknown;
  title?: unknown;
  platform?: unknown;
  dispatchedAt?: unknown;
  endedAt?: unknown;
  recordingId?: unknown;
}

export interface UpcomingMeeting {
  id?: unknown;
  title?: unknown;
  startsAt?: unknown;
  platform?: unknown;
  meetingUrl?: unknown;
  connectionId?: unknown;
}

export interface MeetingEvent {
  event_trigger?: unknown;
  payload_json?: unknown;
  received_at?: unknown;
}

function state(meeting: MeetingSession | null | undefined): string {
  return text(meeting?.state);
}

const STATUS: ReadonlyArray<[readonly string[], string, string]> = [
  [["created", "queued"], "Queued", "Waiting for an available meeting assistant."],
  [["dispatching"], "Sending assistant", "Sending the assistant to your meeting."],
  [["joining"], "Joining", "The assistant is joining the meeting. The host may need to admit it."],
  [
    ["waiting", "waiting_for_host", "waiting_room"],
    "Waiting for host",
    "Ask the host to admit Lumivare from the waiting room.",
  ],
  [["in_call", "active"], "In meeting", "The assistant is in the meeting."],
  [["recording"], "Recording", "The assistant is recording this meeting. You can keep working elsewhere."],
  [
    ["stopping", "stop_requested"],
    "Stopping",
    "The assistant is stopping. Recording may continue until the meeting provider confirms it has stopped.",
  ],
  [["ended"], "Finalizing capture", "Capture has ended. We are checking for captured media."],
  [["media_pending"], "Saving recording", "The assistant has finished. We are saving the recording."],
  [["ingested", "processing"], "Processing", "The recording is being processed. We will show when it is ready."],
  [["ready"], "Ready", "Your recording is ready to review in Lumivare."],
  [["failed", "error"], "Needs attention", "This capture could not be completed. Open Lumivare for details."],
  [["stopped"], "Stopped", "The assistant has stopped. Captured media will appear when available."],
  [["cancelled"], "Cancelled", "This meeting capture was cancelled."],
  [["completed"], "Completed", "This meeting capture has finished."],
  [["expired"], "Expired", "This capture request has expired. Send the assistant again if needed."],
];

function statusRow(value: string) {
  return STATUS.find(([states]) => states.includes(value));
}

const REASONS: ReadonlyArray<[readonly string[], string]> = [
  [
    ["not_admitted", "timeout_exceeded_waiting_room", "call_ended_by_platform_waiting_room_timeout"],
    "The host did not admit the assistant. Ask the host to admit Lumivare, then try again.",
  ],
  [["bot_kicked_from_waiting_room"], "The assistant was removed from the waiting room before it could join."],
  [["timeout_exceeded_noone_joined"], "No one joined the meeting before the assistant timed out."],
  [["queue_timeout"], "A meeting assistant was not available in time. Try again."],
  [["reconcile_timeout"], "Meeting progress could not be confirmed in time. Open Lumivare for details."],
  [["media_unavailable", "capture_no_media"], "No recording was received from the meeting."],
  [["capture_incomplete"], "The meeting recording is incomplete. Open Lumivare for details."],
  [["capture_too_large"], "The recording exceeded the supported size limit."],
  [["recording_processing_failed"], "The recording could not be processed. Open Lumivare for details."],
];

const FINISHED = ["ready", "failed", "error", "stopped", "cancelled", "completed", "expired"];
const STOPPABLE = [
  "created",
  "queued",
  "dispatching",
  "joining",
  "waiting",
  "waiting_for_host",
  "waiting_room",
  "in_call",
  "active",
  "recording",
  "stopping",
  "stop_requested",
];
// The elapsed-time clock runs in the same states, once the assistant was sent.
const CLOCK_STATES = STOPPABLE.filter((value) => value !== "created" && value !== "queued");

export function isOngoing(meeting: MeetingSession | null | undefined): boolean {
  return !FINISHED.includes(state(meeting));
}

export function isStopPending(meeting: MeetingSession | null | undefined): boolean {
  return text(meeting?.reason) === "user_stop_pending" && STOPPABLE.includes(state(meeting));
}

// After these the assistant has left; there is nothing to stop.
const NO_STOP = ["processing", "media_pending", "ingested", "ended"];

/** The assistant may be told to stop. */
export function mayStop(meeting: MeetingSession | null | undefined): boolean {
  return isOngoing(meeting) && !NO_STOP.includes(state(meeting));
}

export function isReady(meeting: MeetingSession | null | undefined): boolean {
  return state(meeting) === "ready";
}

/** Ready, with a recording to ask about and open. */
export function recordingReady(meeting: MeetingSession | null | undefined): boolean {
  return isReady(meeting) && text(meeting?.recordingId) !== "";
}

/** The status label, translated. */
export function statusLabel(meeting: MeetingSession | null | undefined): string {
  if (isStopPending(meeting)) return translate("Stopping");
  return translate(statusRow(state(meeting))?.[1] ?? "Status unavailable");
}

export type Tone = "success" | "danger" | "neutral";

export function statusTone(meeting: MeetingSession | null | undefined): Tone {
  const value = state(meeting);
  if (value === "recording" || value === "ready") return "success";
  if (value === "failed" || value === "error") return "danger";
  return "neutral";
}

/** The detail's status text, translated. */
export function statusText(meeting: MeetingSession): string {
  const value = state(meeting);
  const reason = text(meeting.reason);
  if (isStopPending(meeting))
    return translate("Stop requested. Waiting for the meeting provider to confirm it has stopped.");
  const row = statusRow(value);
  if (!row) return translate("The latest meeting status is unavailable. Refresh activity to check again.");
  if (value === "failed" || value === "error") {
    const base = reason.startsWith("recording_processing_failed:") ? "recording_processing_failed" : reason;
    return translate(REASONS.find(([reasons]) => reasons.includes(base))?.[1] ?? row[2]);
  }
  if (value === "created" && reason === "provider_create_ambiguous") {
    return translate("Waiting for the meeting provider to confirm the assistant.");
  }
  if (value === "stopped" && reason === "rescheduled")
    return translate("This capture was cancelled because the meeting was rescheduled.");
  if (value === "ended" && reason === "bot_quota_duration_cap") {
    return translate(
      "The assistant stopped after reaching this capture's time allowance. Captured media will appear when available.",
    );
  }
  return translate(row[2]);
}

const PLATFORMS: ReadonlyArray<[readonly string[], string]> = [
  [["meet", "google meet", "google_meet"], "Google Meet"],
  [["zoom"], "Zoom"],
  [["teams", "microsoft teams", "microsoft_teams"], "Microsoft Teams"],
  [["webex", "cisco webex", "cisco_webex"], "Webex"],
  [["nexynt"], "Nexynt"],
  [["lark"], "Lark"],
];

export function platformName(platform: unknown): string {
  const key = text(platform).trim().toLowerCase();
  const found = PLATFORMS.find(([names]) => names.includes(key));
  return found ? found[1] : translate("Meeting assistant");
}

export function meetingTitle(meeting: MeetingSession | null | undefined): string {
  const title = text(meeting?.title);
  return title !== "" ? title : translate("Meeting capture");
}

/** The ongoing meetings of a list, in its order. */
export function ongoingMeetings(meetings: readonly unknown[]): MeetingSession[] {
  return meetings.filter(
    (meeting): meeting is MeetingSession =>
      typeof meeting === "object" && meeting !== null && isOngoing(meeting as MeetingSession),
  );
}

// ---- Stages.

/** The card's three-segment line: "done", "current" or "" for each segment. */
export function stageLine(meeting: MeetingSession): [string, string, string] {
  const value = state(meeting);
  const first = ["in_call", "recording", "media_pending", "processing", "ready"].includes(value) ? "done" : "current";
  const second = ["recording", "media_pending", "processing", "ready"].includes(value) ? "done" : "";
  const third = value === "processing" ? "current" : "";
  return [first, second, third];
}

/** The current index of the detail's four stages. */
export function currentStage(meeting: MeetingSession): number {
  const value = state(meeting);
  if (value === "processing" || value === "ingested") return 2;
  if (value === "recording" || value === "media_pending" || value === "stopping") return 1;
  return 0;
}

// ---- Event timeline.

const DAYS_IN_MONTH = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31];
const EVENT_TIME = /^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,9}))?(Z|[+-]\d{2}:\d{2})?$/;

function isLeapYear(year: number): boolean {
  return (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0;
}

/**
 * The time of an event's `received_at` in milliseconds since the epoch, or
 * null. Only the one strict form is read, with the calendar checked, so a
 * text that a lenient date parser would accept or roll over is dropped.
 */
export function parseEventTime(value: unknown): number | null {
  if (typeof value !== "string" || value.length > 40) return null;
  const match = EVENT_TIME.exec(value);
  if (!match) return null;
  const [year, month, day, hours, minutes, seconds] = match.slice(1, 7).map(Number) as [
    number,
    number,
    number,
    number,
    number,
    number,
  ];
  if (month < 1 || month > 12 || day < 1) return null;
  const days = month === 2 && isLeapYear(year) ? 29 : (DAYS_IN_MONTH[month - 1] as number);
  if (day > days || hours > 23 || minutes > 59 || seconds > 59) return null;
  const millis = match[7] ? Number(match[7].slice(0, 3).padEnd(3, "0")) : 0;
  let offset = 0;
  const zone = match[8];
  if (zone && zone !== "Z") {
    const sign = zone.startsWith("-") ? -1 : 1;
    offset = sign * (Number(zone.slice(1, 3)) * 60 + Number(zone.slice(4, 6)));
  }
  const utc = new Date(0);
  utc.setUTCFullYear(year, month - 1, day);
  utc.setUTCHours(hours, minutes, seconds, millis);
  return utc.getTime() - offset * 60_000;
}

export type EventKind = "joining" | "waiting" | "in_meeting" | "recording" | "paused" | "notice" | "ended";

const TRIGGERS: Readonly<Record<string, EventKind>> = {
  "bot.joining_call": "joining",
  "bot.in_waiting_room": "waiting",
  "bot.in_call_not_recording": "in_meeting",
  "bot.in_call_recording": "recording",
  "bot.call_ended": "ended",
  "consent.notice_posted": "notice",
};

const NEW_STATES: Readonly<Record<string, EventKind>> = {
  joining: "joining",
  connecting: "joining",
  launching: "joining",
  waiting_room: "waiting",
  joined_not_recording: "in_meeting",
  in_call: "in_meeting",
  connected: "in_meeting",
  joined_recording: "recording",
  recording: "recording",
  joined_recording_paused: "paused",
  ended: "ended",
};

export const EVENT_LABELS: Readonly<Record<EventKind, string>> = {
  joining: "Joining meeting",
  waiting: "Waiting for host",
  in_meeting: "Assistant joined",
  recording: "Recording started",
  paused: "Recording paused",
  notice: "Recording notice shared",
  ended: "Assistant left the meeting",
};

const MAX_PAYLOAD = 100_000;

function own(record: unknown, name: string): unknown {
  return typeof record === "object" && record !== null && !Array.isArray(record) && Object.hasOwn(record, name)
    ? (record as Record<string, unknown>)[name]
    : undefined;
}

export function eventKind(event: MeetingEvent): EventKind | null {
  const trigger = event.event_trigger;
  if (typeof trigger !== "string") return null;
  if (trigger !== "bot.state_change") return Object.hasOwn(TRIGGERS, trigger) ? (TRIGGERS[trigger] as EventKind) : null;
  const payload = event.payload_json;
  if (typeof payload !== "string" || payload.length > MAX_PAYLOAD) return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(payload);
  } catch {
    return null;
  }
  const next = own(own(parsed, "data"), "new_state");
  return typeof next === "string" && Object.hasOwn(NEW_STATES, next) ? (NEW_STATES[next] as EventKind) : null;
}

export interface TimelineRow {
  kind: EventKind;
  at: number;
}

/** The rows of the "Meeting progress" timeline, newest first, at most 8. */
export function timeline(events: readonly unknown[]): TimelineRow[] {
  const rows: TimelineRow[] = [];
  for (const event of events) {
    if (typeof event !== "object" || event === null) continue;
    const kind = eventKind(event as MeetingEvent);
    const at = parseEventTime((event as MeetingEvent).received_at);
    if (kind !== null && at !== null) rows.push({ kind, at });
  }
  // Array.prototype.sort is stable: equal times keep their order of arrival.
  rows.sort((a, b) => b.at - a.at);
  const kept: TimelineRow[] = [];
  let noticeKept = false;
  let previous: EventKind | null = null;
  for (const row of rows) {
    if (row.kind === "notice") {
      if (noticeKept) continue;
      noticeKept = true;
      kept.push(row);
      continue;
    }
    if (row.kind === previous) continue;
    previous = row.kind;
    kept.push(row);
  }
  return kept.slice(0, 8);
}

// ---- Elapsed time.

function dateOf(value: unknown): number | null {
  if (typeof value !== "string" || value === "") return null;
  const parsed = new Date(value).getTime();
  return Number.isNaN(parsed) ? null : parsed;
}

/** Whether the meeting's elapsed-time clock runs. */
export function clockRuns(meeting: MeetingSession): boolean {
  return (
    dateOf(meeting.dispatchedAt) !== null && dateOf(meeting.endedAt) === null && CLOCK_STATES.includes(state(meeting))
  );
}

/** What is known of a ready meeting's recording: not read yet, or its duration (null when none). */
export type RecordingDuration = { read: false } | { read: true; ms: number | null };

export function elapsedText(
  meeting: MeetingSession,
  now: number,
  recording: RecordingDuration | undefined,
  format: (seconds: number) => string,
): string {
  const ready = state(meeting) === "ready" && text(meeting.recordingId) !== "";
  if (ready && recording?.read && recording.ms !== null) {
    return translate("Recording duration {duration}", { duration: format(recording.ms / 1000) });
  }
  const start = dateOf(meeting.dispatchedAt);
  const end = dateOf(meeting.endedAt) ?? (clockRuns(meeting) ? now : null);
  if (start !== null && end !== null && end - start >= 0) {
    return translate("Assistant elapsed {duration}", { duration: format((end - start) / 1000) });
  }
  if (ready && !recording?.read) return translate("Loading recording duration…");
  if (ready) return translate("Recording duration unavailable");
  if (start === null && CLOCK_STATES.includes(state(meeting))) return translate("Not started");
  return translate("Elapsed time unavailable");
}

/** The `duration_ms` of a recording reply when it is a safe integer of 0 or more. */
export function durationFrom(reply: unknown): number | null {
  const value = own(reply, "duration_ms");
  return typeof value === "number" && Number.isSafeInteger(value) && value >= 0 ? value : null;
}

// ---- Sending.

/** Whether a link parses as a URL with the scheme https. */
export function isHttpsLink(link: string): boolean {
  try {
    return new URL(link).protocol === "https:";
  } catch {
    return false;
  }
}
