// What the Upload view shows of a job: its state label and how much of it
// was sent.

import { translate } from "../../i18n/translate";
import { text } from "../../shared/replies";
import type { JobView } from "./uploadState";

const LABELS: Readonly<Record<string, string>> = {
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
  return translate(Object.hasOwn(LABELS, key) ? (LABELS[key] as string) : "Needs attention");
}

/** The percent sent, or null while unknown. */
export function jobPercent(job: JobView): number | null {
  const total = job.totalBytes;
  const sent = job.sentBytes;
  if (typeof total !== "number" || total === 0 || typeof sent !== "number") return null;
  return Math.min(100, Math.round((sent / total) * 100));
}
