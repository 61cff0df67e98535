// What the Upload view shows of a job and what may be done with it: its
// state label, how much of it was sent, and which of retry, cancel,
// dismiss, the duplicate's choice and Ask it offers.

import { translate } from "../../i18n/translate";
import type { DocumentJobState } from "../../shared/commands";
import { text } from "../../shared/replies";
import type { JobView } from "./uploadState";

// The view has rows for three words besides the core's job states:
// "uploaded", "indexing" and "failed". The core keeps a state word it does
// not know, read from an upload queue another version wrote, and the view
// treats those three as their rows say.
type ShownJobState = DocumentJobState | "uploaded" | "indexing" | "failed";

const LABELS: Readonly<Record<ShownJobState, string>> = {
  queued: "Queued",
  uploading: "Uploading",
  uploaded: "Processing",
  // Between the transfer and the completion call: the document is on its way
  // into processing, and there is nothing for the user to do.
  finalizing: "Processing",
  processing: "Processing",
  indexing: "Indexing",
  ready: "Ready for questions",
  failed: "Needs attention",
  error: "Needs attention",
  processing_failed: "Processing failed",
  cancelled: "Cancelled",
  duplicate_confirmation_required: "A matching document already exists",
};

export function jobLabel(state: unknown): string {
  const key = text(state);
  return translate(Object.hasOwn(LABELS, key) ? LABELS[key as ShownJobState] : "Needs attention");
}

/** The percent sent, or null while unknown. */
export function jobPercent(job: JobView): number | null {
  const total = job.totalBytes;
  const sent = job.sentBytes;
  if (typeof total !== "number" || total === 0 || typeof sent !== "number") return null;
  return Math.min(100, Math.round((sent / total) * 100));
}

const DISMISSABLE: readonly string[] = [
  "ready",
  "failed",
  "error",
  "cancelled",
  "duplicate_confirmation_required",
] satisfies ShownJobState[];

function shownState(job: JobView): ShownJobState {
  return job.state;
}

/** The upload failed on this device (the processing's failure is its own). */
export function uploadFailed(job: JobView): boolean {
  return shownState(job) === "failed" || job.state === "error";
}

export function mayRetry(job: JobView): boolean {
  return uploadFailed(job) || job.state === "processing_failed";
}

export function mayCancel(job: JobView): boolean {
  return job.state === "queued" || job.state === "uploading";
}

export function mayDismiss(job: JobView): boolean {
  return DISMISSABLE.includes(text(job.state));
}

export function awaitsDuplicateChoice(job: JobView): boolean {
  return job.state === "duplicate_confirmation_required";
}

/** Ready for questions, with the document to ask about. */
export function mayAsk(job: JobView): boolean {
  return job.state === "ready" && text(job.documentId) !== "";
}

export function isReady(job: JobView): boolean {
  return job.state === "ready";
}

/** The percent sent while uploading, or null. */
export function uploadingPercent(job: JobView): number | null {
  return job.state === "uploading" ? jobPercent(job) : null;
}
