// The rules of the recording details screen, as pure functions of the
// recording and the role: what is locked, what may be done, the figures of
// the upload and the headline, detail and steps of its progress.

import { mayRetryProcessing } from "../../shared/roles";
import { stateAccepts, type RecordingState } from "../../shared/commands";
import { finite, type Recording } from "./recording";

function hasRecordingId(recording: Recording): boolean {
  return typeof recording.recordingId === "string" && recording.recordingId !== "";
}

export function detailsLocked(recording: Recording): boolean {
  return recording.detailsLocked === true || hasRecordingId(recording) || recording.state !== "saved_local";
}

export function readyToAsk(recording: Recording): boolean {
  return recording.state === "ready" && hasRecordingId(recording);
}

export function optimizing(recording: Recording): boolean {
  const state = recording.compression?.state;
  return state === "pending" || state === "encoding";
}

export function optimizationFailed(recording: Recording): boolean {
  return recording.compression?.state === "failed";
}

// The label of the upload button by state. An upload waiting for its turn
// is offered a pause instead.
const UPLOAD_OFFERS: Readonly<Partial<Record<RecordingState, string>>> = {
  upload_failed: "Retry upload",
  upload_paused: "Resume upload",
  saved_local: "Upload now",
};

/** The upload the details offer: its button's label, or null for none. */
export function uploadOffer(recording: Recording): string | null {
  const { state } = recording;
  return stateAccepts(state, "upload") ? (UPLOAD_OFFERS[state] ?? null) : null;
}

/** An upload runs or waits for its turn: it may be paused (one that failed is offered a retry instead). */
export function mayPauseUpload(recording: Recording): boolean {
  return stateAccepts(recording.state, "pause_upload") && uploadOffer(recording) === null;
}

/** The service could not process the uploaded audio: processing may be retried. */
export function processingFailed(recording: Recording): boolean {
  return recording.state === "processing_failed";
}

/** Ready in the service, with details (markers, title) still on their way. */
export function detailsStillSyncing(recording: Recording): boolean {
  return recording.state === "ready" && Boolean(recording.error);
}

/** Deleting waits for the optimization running now (else for the upload and markers). */
export function deleteWaitsForOptimization(recording: Recording): boolean {
  return recording.compression?.state === "encoding";
}

export function uploadBlocked(recording: Recording): boolean {
  return !hasRecordingId(recording) && Boolean(recording.compression) && recording.compression?.state !== "ready";
}

export function mayDelete(recording: Recording): boolean {
  const { state } = recording;
  if (deleteWaitsForOptimization(recording) || !stateAccepts(state, "remove")) return false;
  // Uploaded, with markers the core may still be sending: only once all have arrived.
  if (stateAccepts(state, "marker_sync")) {
    return (recording.markers ?? []).every((marker) => marker.synced === true);
  }
  // Kept only on this device, before any upload began; while the service
  // processes an upload the local copy stays.
  if (state === "saved_local" || state === "failed_local") {
    return recording.detailsLocked !== true && !hasRecordingId(recording);
  }
  return false;
}

function positive(value: unknown): number {
  const number = finite(value);
  return number > 0 ? number : 0;
}

export function totalBytes(recording: Recording): number {
  const asset = positive(recording.asset?.sizeBytes);
  return asset > 0 ? asset : positive(recording.sizeBytes);
}

export function sentBytes(recording: Recording): number {
  const sent = Math.max(positive(recording.uploadedBytes), positive(recording.transfer?.bytesSent));
  return Math.min(sent, totalBytes(recording));
}

export const STAGE_LABELS: Readonly<Record<string, string>> = {
  queued: "Waiting to process",
  preparing_audio: "Preparing audio",
  transcribing: "Transcribing audio",
  summarizing: "Creating the summary",
  indexing: "Making the recording searchable",
  finalizing: "Finishing processing",
  ready: "Finishing processing",
  failed: "Processing needs attention",
  processing: "Processing audio",
};

function stageKnown(stage: unknown): stage is string {
  return typeof stage === "string" && Object.hasOwn(STAGE_LABELS, stage);
}

/** The whole percent of the processing step, or null when there is none to show. */
export function stagePercent(recording: Recording): number | null {
  if (recording.state !== "processing" || !stageKnown(recording.processing?.stage)) return null;
  const percent = recording.processing?.progressPct;
  if (typeof percent !== "number" || !Number.isFinite(percent) || percent < 0 || percent > 100) return null;
  return Math.round(percent);
}

/** A catalog key and the values it takes. */
export interface Copy {
  key: string;
  values?: Record<string, string | number>;
}

export interface Progress {
  headline: Copy;
  detail: Copy;
}

const STATE_HEADLINES: Readonly<Partial<Record<RecordingState, string>>> = {
  saved_local: "Ready to upload",
  uploading: "Uploading audio",
  upload_waiting: "Waiting for connection",
  upload_paused: "Upload paused",
  upload_failed: "Upload needs attention",
  processing_failed: "Processing needs attention",
  failed_local: "Audio needs attention",
};

/** The headline and detail of the progress section; `formatSize` formats the byte counts. */
export function progressCopy(recording: Recording, role: unknown, formatSize: (bytes: number) => string): Progress {
  const { state } = recording;
  const transferStage = state === "uploading" ? recording.transfer?.stage : undefined;
  if (transferStage === "confirming") {
    return {
      headline: { key: "Confirming upload" },
      detail: { key: "Audio sent. Waiting for Lumivare to confirm the upload." },
    };
  }
  if (transferStage === "preparing") {
    return { headline: { key: "Preparing upload" }, detail: { key: "Preparing your saved audio for transfer." } };
  }
  if (state === "processing") {
    const stage = recording.processing?.stage;
    return {
      headline: { key: stageKnown(stage) ? (STAGE_LABELS[stage] as string) : "Processing audio" },
      detail: { key: "Your audio is uploaded. Processing continues even when this window is hidden." },
    };
  }
  const headline = {
    key:
      typeof state === "string" && Object.hasOwn(STATE_HEADLINES, state)
        ? (STATE_HEADLINES[state] as string)
        : "Saved audio",
  };
  let detail: Copy;
  switch (state) {
    case "upload_waiting":
      detail = { key: "Upload will retry automatically when a connection is available." };
      break;
    case "upload_paused":
      detail = { key: "Your audio is kept on this device. Resume when you’re ready." };
      break;
    case "upload_failed":
      detail = { key: "Your audio is kept on this device. Retry the upload to continue." };
      break;
    case "processing_failed":
      detail = mayRetryProcessing(role)
        ? { key: "Your audio was uploaded. Retry processing without uploading it again." }
        : { key: "Your audio was uploaded. Ask a workspace owner or admin to retry processing." };
      break;
    case "failed_local":
      detail = { key: "Your saved files have been kept. Try exporting the audio before removing the local copy." };
      break;
    case "saved_local":
      detail = { key: "Upload this audio to create a transcript in Lumivare." };
      break;
    case "uploading": {
      const sent = sentBytes(recording);
      const total = totalBytes(recording);
      detail =
        sent > 0 && total > 0
          ? { key: "{sent} of {total} sent", values: { sent: formatSize(sent), total: formatSize(total) } }
          : { key: "Sending your saved audio…" };
      break;
    }
    default:
      detail = { key: "Your local audio is kept. Export a copy if this recording needs attention." };
  }
  return { headline, detail };
}

export type StepStatus = "complete" | "failed" | "current" | "not-started";

export interface Step {
  name: string;
  status: StepStatus;
}

// The states in which the upload is the step under way.
const UPLOAD_CURRENT: readonly RecordingState[] = ["saved_local", "uploading", "upload_waiting", "upload_paused"];

export function stages(recording: Recording): Step[] {
  const { state } = recording;
  let upload: StepStatus = "not-started";
  if (state === "processing" || state === "processing_failed" || state === "ready") upload = "complete";
  else if (state === "upload_failed") upload = "failed";
  else if (UPLOAD_CURRENT.includes(state)) upload = "current";
  let process: StepStatus = "not-started";
  if (state === "processing_failed") process = "failed";
  else if (state === "processing") process = "current";
  return [
    { name: "Upload", status: upload },
    { name: "Process", status: process },
    { name: "Ready", status: "not-started" },
  ];
}

/** The projects offered: the workspace first, the loaded ones, and the recording's own when missing. */
export function projectOptions(
  projects: ReadonlyArray<Record<string, unknown>>,
  projectId: unknown,
  locked: boolean,
): Array<{ value: string; key?: string; label?: string }> {
  const options: Array<{ value: string; key?: string; label?: string }> = [
    { value: "workspace", key: "Current workspace" },
  ];
  for (const project of projects) {
    if (typeof project.id !== "string") continue;
    const title = [project.title, project.name].find((text) => typeof text === "string" && text !== "");
    options.push(
      title === undefined
        ? { value: project.id, key: "Untitled project" }
        : { value: project.id, label: title as string },
    );
  }
  if (typeof projectId === "string" && projectId !== "" && !options.some((option) => option.value === projectId)) {
    options.push({ value: projectId, key: locked ? "Assigned project" : "Saved project" });
  }
  return options;
}
