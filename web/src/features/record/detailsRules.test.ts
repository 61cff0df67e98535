import { describe, expect, it } from "vitest";

import { formatBytes } from "../../shared/format";
import { sampleRecording } from "../../testing/fakeCore";
import {
  mayDelete,
  mayPauseUpload,
  processingFailed,
  progressCopy,
  sentBytes,
  stagePercent,
  stages,
  totalBytes,
  uploadBlocked,
  uploadOffer,
} from "./detailsRules";
import type { Recording } from "./recording";

const recording = (overrides: Record<string, unknown>) => sampleRecording(overrides) as unknown as Recording;
const synced = [{ id: "m1", atMs: 1000, synced: true }];
const unsynced = [
  { id: "m1", atMs: 1000, synced: true },
  { id: "m2", atMs: 2000, synced: false },
];

describe("details rules", () => {
  it.each([
    ["ready, markers synced", { state: "ready", recordingId: "r", markers: synced }, true],
    ["ready, a marker unsynced", { state: "ready", recordingId: "r", markers: unsynced }, false],
    ["processing_failed, synced", { state: "processing_failed", recordingId: "r", markers: synced }, true],
    ["saved_local, never uploaded", { state: "saved_local" }, true],
    ["saved_local, details locked", { state: "saved_local", detailsLocked: true }, false],
    ["failed_local with a service id", { state: "failed_local", recordingId: "r" }, false],
    ["saved_local while encoding", { state: "saved_local", compression: { state: "encoding" } }, false],
    ["uploading", { state: "uploading", recordingId: "r" }, false],
  ])("may delete: %s → %s", (_name, overrides, expected) => {
    expect(mayDelete(recording(overrides))).toBe(expected);
  });

  // What each state offers: the upload button's label, pausing the upload,
  // retrying the processing.
  it.each<[string, string | null, boolean, boolean]>([
    ["saved_local", "Upload now", false, false],
    ["upload_failed", "Retry upload", false, false],
    ["upload_paused", "Resume upload", false, false],
    ["uploading", null, true, false],
    ["upload_waiting", null, true, false],
    ["processing", null, false, false],
    ["processing_failed", null, false, true],
    ["ready", null, false, false],
    ["recording", null, false, false],
  ])("a recording %s offers %j, pause %s, processing retry %s", (state, upload, pause, retry) => {
    const shown = recording({ state });
    expect([uploadOffer(shown), mayPauseUpload(shown), processingFailed(shown)]).toEqual([upload, pause, retry]);
  });

  it.each([
    ["optimization pending", { compression: { state: "pending" } }, true],
    ["optimization failed", { compression: { state: "failed" } }, true],
    ["optimized", { compression: { state: "ready" } }, false],
    ["no optimization record", { compression: null }, false],
    ["already has a service id", { compression: { state: "failed" }, recordingId: "r" }, false],
  ])("upload blocked: %s → %s", (_name, overrides, expected) => {
    expect(uploadBlocked(recording(overrides))).toBe(expected);
  });

  it("counts the larger of the confirmed and the in-flight bytes, capped at the total", () => {
    const base = {
      state: "uploading",
      asset: { format: "wav", sizeBytes: 2_097_152 },
      uploadedBytes: 0,
      transfer: { stage: "sending", bytesSent: 1_048_576 },
    };
    const half = recording(base);
    expect([sentBytes(half), totalBytes(half)]).toEqual([1_048_576, 2_097_152]);
    expect(progressCopy(half, "member", formatBytes).detail).toEqual({
      key: "{sent} of {total} sent",
      values: { sent: "1.0 MB", total: "2.0 MB" },
    });
    expect(sentBytes(recording({ ...base, uploadedBytes: 9e9 }))).toBe(2_097_152);
    expect(sentBytes(recording({ ...base, uploadedBytes: Number.NaN, transfer: { bytesSent: -5 } }))).toBe(0);
    expect(totalBytes(recording({ asset: null, sizeBytes: Number.POSITIVE_INFINITY }))).toBe(0);
    expect(progressCopy(recording({ ...base, transfer: null }), "member", formatBytes).detail.key).toBe(
      "Sending your saved audio…",
    );
  });

  it.each([
    ["transcribing", 42.6, "Transcribing audio", 43],
    ["mystery", 42.6, "Processing audio", null],
    ["indexing", 101, "Making the recording searchable", null],
    ["queued", null, "Waiting to process", null],
  ])("processing stage %s at %s: %s, bar %s", (stage, progressPct, headline, percent) => {
    const processing = recording({ state: "processing", processing: { stage, progressPct } });
    expect(progressCopy(processing, "member", formatBytes).headline.key).toBe(headline);
    expect(stagePercent(processing)).toBe(percent);
  });

  it.each([
    [
      { state: "uploading", transfer: { stage: "confirming" } },
      "owner",
      "Confirming upload",
      "Audio sent. Waiting for Lumivare to confirm the upload.",
    ],
    [
      { state: "uploading", transfer: { stage: "preparing" } },
      "owner",
      "Preparing upload",
      "Preparing your saved audio for transfer.",
    ],
    [
      { state: "processing_failed" },
      "admin",
      "Processing needs attention",
      "Your audio was uploaded. Retry processing without uploading it again.",
    ],
    [
      { state: "processing_failed" },
      "member",
      "Processing needs attention",
      "Your audio was uploaded. Ask a workspace owner or admin to retry processing.",
    ],
    // A word the core never writes (read from an older file) reads as any other.
    [
      { state: "stopped" },
      "member",
      "Saved audio",
      "Your local audio is kept. Export a copy if this recording needs attention.",
    ],
    [
      { state: "starting" },
      "member",
      "Saved audio",
      "Your local audio is kept. Export a copy if this recording needs attention.",
    ],
  ])("headline and detail of %o for a %s", (overrides, role, headline, detail) => {
    const copy = progressCopy(recording(overrides), role, formatBytes);
    expect([copy.headline.key, copy.detail.key]).toEqual([headline, detail]);
  });

  it("marks the steps by state", () => {
    const statuses = (state: string) => stages(recording({ state })).map((step) => step.status);
    expect(statuses("upload_failed")).toEqual(["failed", "not-started", "not-started"]);
    expect(statuses("processing")).toEqual(["complete", "current", "not-started"]);
    expect(statuses("processing_failed")).toEqual(["complete", "failed", "not-started"]);
    expect(statuses("upload_paused")).toEqual(["current", "not-started", "not-started"]);
  });
});
