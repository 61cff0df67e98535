import { describe, expect, it } from "vitest";

import type { LiveOverlay } from "./recording";
import { checkTranscriptPage, mergeSegments, pageCount, previewText } from "./liveTranscriptRules";

describe("live transcript pages", () => {
  const segment = (sequence: number, id = `s${sequence}`, text = `text ${sequence}`) => ({
    id,
    text,
    startMs: sequence * 1000,
    endMs: null,
    sequence,
  });
  const page = (overrides: Record<string, unknown>) => ({
    captureId: "c",
    cursor: 3,
    revision: 5,
    hasMore: false,
    partial: "",
    state: "listening",
    reason: null,
    segments: [segment(1), segment(2), segment(3)],
    ...overrides,
  });

  it.each([
    ["a good page", {}, true],
    ["more pending with an unchanged cursor", { hasMore: true, cursor: 2, segments: [] }, false],
    ["101 segments", { cursor: 101, segments: Array.from({ length: 101 }, (_, at) => segment(at + 1)) }, false],
    ["a negative sequence", { segments: [segment(-1)] }, false],
    ["a cursor that went back", { cursor: 1 }, false],
    ["a revision below the overlay's", { revision: 3 }, false],
    ["a segment without text", { segments: [{ id: "x", sequence: 4 }] }, false],
    ["a partial that is not text", { partial: null }, false],
  ])("%s passes: %s", (_name, overrides, passes) => {
    expect(checkTranscriptPage(page(overrides), 2, 4, 4) !== null).toBe(passes);
  });

  it("keeps a stored segment against a lower sequence and takes an equal or higher one", () => {
    const known = [segment(4, "a", "first"), segment(5, "b", "second")];
    const merged = mergeSegments(known, [segment(3, "a", "older"), segment(5, "b", "same"), segment(6, "c", "new")]);
    expect(merged.map((entry) => entry.text)).toEqual(["first", "same", "new"]);
  });

  it("pages 120 segments in three pages of 50", () => {
    expect([pageCount(0), pageCount(50), pageCount(120)]).toEqual([1, 1, 3]);
  });

  it.each([
    [
      { state: "listening", reason: "daily_limit", segments: [{ id: "a", text: "hi" }] },
      "The daily live transcription limit has been reached. Your local audio is kept.",
    ],
    [{ state: "listening", segments: [], partial: "" }, "Waiting for speech…"],
    [{ state: "listening", segments: [], partial: "hel" }, null],
    [{ state: "paused" }, "Live transcription pauses with the audio recording."],
    [{ state: "unavailable" }, "Live transcription is unavailable. Your local audio is kept."],
    [undefined, "Live transcription is unavailable. Your local audio is kept."],
  ])("preview text of %o", (overlay, text) => {
    expect(previewText(overlay as LiveOverlay | undefined)).toBe(text);
  });
});
