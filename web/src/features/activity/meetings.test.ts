import { describe, expect, it } from "vitest";

import { formatDuration } from "../../shared/format";
import {
  elapsedText,
  isHttpsLink,
  isOngoing,
  parseEventTime,
  platformName,
  statusLabel,
  statusText,
  timeline,
  type MeetingSession,
} from "./meetings";

describe("event times", () => {
  it.each<[string, unknown, string | null]>([
    ["UTC with Z", "2024-05-01T10:20:30Z", "2024-05-01T10:20:30.000Z"],
    ["no offset means UTC", "2024-05-01 10:20:30", "2024-05-01T10:20:30.000Z"],
    ["fraction cut to milliseconds", "2024-05-01T10:20:30.123456789Z", "2024-05-01T10:20:30.123Z"],
    ["one fraction digit", "2024-05-01T10:20:30.5Z", "2024-05-01T10:20:30.500Z"],
    ["positive offset", "2024-05-01T12:20:30+02:00", "2024-05-01T10:20:30.000Z"],
    ["negative offset", "2024-05-01T05:50:30-04:30", "2024-05-01T10:20:30.000Z"],
    ["29 February in a leap year", "2024-02-29T00:00:00Z", "2024-02-29T00:00:00.000Z"],
    ["29 February 2000", "2000-02-29T00:00:00Z", "2000-02-29T00:00:00.000Z"],
    ["29 February outside a leap year", "2023-02-29T00:00:00Z", null],
    ["29 February 1900", "1900-02-29T00:00:00Z", null],
    ["30 February", "2024-02-30T00:00:00Z", null],
    ["31 April", "2024-04-31T00:00:00Z", null],
    ["month 13", "2024-13-01T00:00:00Z", null],
    ["day 0", "2024-01-00T00:00:00Z", null],
    ["hour 24", "2024-01-01T24:00:00Z", null],
    ["minute 60", "2024-01-01T23:60:00Z", null],
    ["second 60", "2024-01-01T23:59:60Z", null],
    ["ten fraction digits", "2024-01-01T10:00:00.1234567890Z", null],
    ["41 characters", `2024-05-01T10:20:30.123456789+02:00${" ".repeat(6)}`, null],
    ["the longest form (35 characters)", "2024-05-01T10:20:30.123456789+02:00", "2024-05-01T08:20:30.123Z"],
    ["a date alone (a lenient parser takes it)", "2024-05-01", null],
    ["a written date (a lenient parser takes it)", "May 1, 2024 10:20:30", null],
    ["offset without colon", "2024-05-01T10:20:30+0200", null],
    ["lower-case t", "2024-05-01t10:20:30Z", null],
    ["a number", 1714558830000, null],
  ])("%s", (_name, value, expected) => {
    const parsed = parseEventTime(value);
    expect(parsed === null ? null : new Date(parsed).toISOString()).toBe(expected);
  });
});

describe("the event timeline", () => {
  const at = (minute: number) => `2024-05-01T10:${String(minute).padStart(2, "0")}:00Z`;
  const state = (next: string, minute: number) => ({
    event_trigger: "bot.state_change",
    payload_json: JSON.stringify({ data: { new_state: next } }),
    received_at: at(minute),
  });

  it("keeps one row of a repeated kind and only the first notice, newest first", () => {
    const rows = timeline([
      { event_trigger: "bot.joining_call", received_at: at(1) },
      { event_trigger: "bot.in_call_recording", received_at: at(3) },
      state("recording", 4),
      { event_trigger: "consent.notice_posted", received_at: at(5) },
      { event_trigger: "consent.notice_posted", received_at: at(6) },
    ]);
    expect(rows.map((row) => row.kind)).toEqual(["notice", "recording", "joining"]);
    expect(new Date(rows[0]!.at).toISOString()).toBe("2024-05-01T10:06:00.000Z");
  });

  it("drops events without a kind or a valid time, and keeps arrival order for equal times", () => {
    const rows = timeline([
      { event_trigger: "bot.call_ended", received_at: "2024-02-30T10:00:00Z" },
      { event_trigger: "bot.unknown", received_at: at(2) },
      { event_trigger: 7, received_at: at(2) },
      state("joined_recording_paused", 2),
      state("waiting_room", 2),
      { event_trigger: "bot.state_change", payload_json: "not json", received_at: at(3) },
      { event_trigger: "bot.state_change", payload_json: JSON.stringify({ new_state: "ended" }), received_at: at(3) },
      null,
    ]);
    expect(rows.map((row) => row.kind)).toEqual(["paused", "waiting"]);
  });

  it("does not parse a payload longer than 100,000 characters", () => {
    const payload = JSON.stringify({ data: { new_state: "ended" }, pad: "" });
    const padded = payload.replace('"pad":""', `"pad":"${"x".repeat(100_001 - payload.length)}"`);
    expect(padded.length).toBe(100_001);
    expect(timeline([{ event_trigger: "bot.state_change", payload_json: padded, received_at: at(1) }])).toEqual([]);
    const fits = padded.replace("xx", "x");
    expect(
      timeline([{ event_trigger: "bot.state_change", payload_json: fits, received_at: at(1) }]).map((row) => row.kind),
    ).toEqual(["ended"]);
  });

  it("shows at most 8 rows", () => {
    const kinds = ["joining", "waiting_room", "in_call"];
    const events = Array.from({ length: 12 }, (_, index) => state(kinds[index % 3] as string, index));
    expect(timeline(events)).toHaveLength(8);
  });
});

describe("meeting status", () => {
  it.each<[string, MeetingSession, string, string, boolean]>([
    [
      "stop pending",
      { state: "stopping", reason: "user_stop_pending" },
      "Stopping",
      "Stop requested. Waiting for the meeting provider to confirm it has stopped.",
      true,
    ],
    [
      "recording",
      { state: "recording", reason: "user_stop_pending" },
      "Stopping",
      "Stop requested. Waiting for the meeting provider to confirm it has stopped.",
      true,
    ],
    [
      "processing failed with detail",
      { state: "failed", reason: "recording_processing_failed: transcoder exit 3" },
      "Needs attention",
      "The recording could not be processed. Open Lumivare for details.",
      false,
    ],
    [
      "unknown reason",
      { state: "error", reason: "odd" },
      "Needs attention",
      "This capture could not be completed. Open Lumivare for details.",
      false,
    ],
    [
      "ambiguous create",
      { state: "created", reason: "provider_create_ambiguous" },
      "Queued",
      "Waiting for the meeting provider to confirm the assistant.",
      true,
    ],
    [
      "unknown state",
      { state: "teleporting" },
      "Status unavailable",
      "The latest meeting status is unavailable. Refresh activity to check again.",
      true,
    ],
    [
      "ready",
      { state: "ready", reason: "user_stop_pending" },
      "Ready",
      "Your recording is ready to review in Lumivare.",
      false,
    ],
  ])("%s", (_name, meeting, label, detail, ongoing) => {
    expect(statusLabel(meeting)).toBe(label);
    expect(statusText(meeting)).toBe(detail);
    expect(isOngoing(meeting)).toBe(ongoing);
  });

  it.each([
    [" GOOGLE_MEET ", "Google Meet"],
    ["Microsoft Teams", "Microsoft Teams"],
    ["skype", "Meeting assistant"],
    [null, "Meeting assistant"],
  ])("platform %j reads %s", (platform, name) => {
    expect(platformName(platform)).toBe(name);
  });

  it("accepts only https links", () => {
    expect(isHttpsLink("https://meet.example.com/abc")).toBe(true);
    expect(isHttpsLink("http://meet.example.com/abc")).toBe(false);
    expect(isHttpsLink("javascript:alert(1)")).toBe(false);
    expect(isHttpsLink("meet.example.com")).toBe(false);
  });
});

describe("elapsed time", () => {
  const now = Date.parse("2024-05-01T10:30:00Z");
  it.each<[string, MeetingSession, Parameters<typeof elapsedText>[2], string]>([
    ["running", { state: "recording", dispatchedAt: "2024-05-01T10:00:00Z" }, undefined, "Assistant elapsed 30:00"],
    [
      "ended",
      { state: "stopped", dispatchedAt: "2024-05-01T10:00:00Z", endedAt: "2024-05-01T11:05:09Z" },
      undefined,
      "Assistant elapsed 1:05:09",
    ],
    [
      "ready with a duration",
      { state: "ready", recordingId: "r", dispatchedAt: "2024-05-01T10:00:00Z" },
      { read: true, ms: 125_000 },
      "Recording duration 2:05",
    ],
    ["ready, not read", { state: "ready", recordingId: "r" }, { read: false }, "Loading recording duration…"],
    [
      "ready, no duration",
      { state: "ready", recordingId: "r" },
      { read: true, ms: null },
      "Recording duration unavailable",
    ],
    ["not started", { state: "joining" }, undefined, "Not started"],
    ["queued", { state: "queued", dispatchedAt: "2024-05-01T10:00:00Z" }, undefined, "Elapsed time unavailable"],
  ])("%s", (_name, meeting, recording, expected) => {
    expect(elapsedText(meeting, now, recording, formatDuration)).toBe(expected);
  });
});
