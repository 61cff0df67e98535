// The live transcript's rules: the preview's text, the checks a stored
// transcript page must pass, and how pages merge into the viewer.

import type { LiveState, TranscriptPageReply, TranscriptSegment } from "../../shared/commands";
import type { LiveOverlay } from "./recording";

export type Segment = TranscriptSegment;

/** A page of capture_transcript that passed the checks; a state that is not text reads "". */
export type TranscriptPage = Pick<TranscriptPageReply, "cursor" | "revision" | "hasMore" | "partial" | "segments"> & {
  state: LiveState | "";
};

export const PAGE_SIZE = 50;
const MOST_SEGMENTS = 100;

export const LIVE_STATE_LABELS: Readonly<Record<string, string>> = {
  connecting: "Connecting…",
  listening: "Listening",
  paused: "Paused",
  finalizing: "Finishing…",
  stopped: "Stopped",
  unavailable: "Unavailable",
  limited: "Limit reached",
};

export function liveStateLabel(state: unknown): string {
  return typeof state === "string" && Object.hasOwn(LIVE_STATE_LABELS, state)
    ? (LIVE_STATE_LABELS[state] as string)
    : "Unavailable";
}

const REASON_TEXTS: Readonly<Record<string, string>> = {
  unsupported_audio_format: "Live transcription could not use this audio format. Your local audio is kept.",
  connection_lost: "The live connection was interrupted. Your local audio is kept.",
  slow_connection: "The connection is too slow for live transcription. Your local audio is kept.",
  session_expired: "Sign in again to restore online transcription. Any saved audio is kept on this device.",
  segment_limit: "This live segment has ended. Your audio recording is unaffected.",
  capture_limit: "This recording has reached its live transcription limit. Your audio recording is unaffected.",
  daily_limit: "The daily live transcription limit has been reached. Your local audio is kept.",
  preview_limit: "The live preview has reached its limit. Upload your saved audio for the processed transcript.",
};

/** The catalog key of the line under the preview, or null for none. */
export function previewText(overlay: LiveOverlay | undefined): string | null {
  const reason = overlay?.reason;
  if (typeof reason === "string" && Object.hasOwn(REASON_TEXTS, reason)) return REASON_TEXTS[reason] as string;
  const state = overlay?.state;
  if (overlay && typeof state === "string" && Object.hasOwn(LIVE_STATE_LABELS, state) && state !== "unavailable") {
    if (state === "paused") return "Live transcription pauses with the audio recording.";
    if (state === "connecting") return "The live connection is starting. Local audio is kept separately.";
    const quiet = (overlay.segments ?? []).length === 0 && !overlay.partial;
    return state === "listening" && quiet ? "Waiting for speech…" : null;
  }
  return "Live transcription is unavailable. Your local audio is kept.";
}

function safeInteger(value: unknown): value is number {
  return typeof value === "number" && Number.isSafeInteger(value);
}

/**
 * A reply of capture_transcript as a page, or null when it breaks the rules:
 * the cursor and revision only move forward (the revision not below the
 * overlay's either), at most 100 well-formed segments, and more pending
 * only with a cursor that moved.
 */
export function checkTranscriptPage(
  reply: unknown,
  cursor: number,
  viewerRevision: number,
  overlayRevision: number,
): TranscriptPage | null {
  if (typeof reply !== "object" || reply === null) return null;
  const page = reply as Record<string, unknown>;
  if (!safeInteger(page.cursor) || page.cursor < cursor) return null;
  if (!safeInteger(page.revision) || page.revision < viewerRevision || page.revision < overlayRevision) return null;
  if (!Array.isArray(page.segments) || page.segments.length > MOST_SEGMENTS) return null;
  if (typeof page.hasMore !== "boolean" || typeof page.partial !== "string") return null;
  if (page.hasMore && page.cursor === cursor) return null;
  const segments: Segment[] = [];
  for (const entry of page.segments as unknown[]) {
    if (typeof entry !== "object" || entry === null) return null;
    const segment = entry as Record<string, unknown>;
    if (typeof segment.id !== "string" || typeof segment.text !== "string") return null;
    if (!safeInteger(segment.sequence) || segment.sequence < 0) return null;
    segments.push(segment as unknown as Segment);
  }
  return {
    cursor: page.cursor,
    revision: page.revision,
    hasMore: page.hasMore,
    partial: page.partial,
    state: typeof page.state === "string" ? (page.state as LiveState) : "",
    segments,
  };
}

/** Merges by id: new ones at the end, a known one replaced only by an equal or higher sequence. */
export function mergeSegments(known: readonly Segment[], incoming: readonly Segment[]): Segment[] {
  const merged = [...known];
  const index = new Map(merged.map((segment, at) => [segment.id, at]));
  for (const segment of incoming) {
    const at = index.get(segment.id);
    if (at === undefined) {
      index.set(segment.id, merged.length);
      merged.push(segment);
    } else if (segment.sequence >= (merged[at] as Segment).sequence) {
      merged[at] = segment;
    }
  }
  return merged;
}

export function pageCount(segments: number): number {
  return Math.max(1, Math.ceil(segments / PAGE_SIZE));
}
