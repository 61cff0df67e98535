// What the interface reads of a recording, its state labels and the
// sentence shown for a failed recording command. The core's own message is
// never shown here: a code outside the table gets the general text.

import { translate } from "../../i18n/translate";
import {
  isOpenState,
  stateAccepts,
  type RecordingReply,
  type RecordingState,
  type RecordingTransfer,
} from "../../shared/commands";

export type { LiveOverlay, RecordingMarker } from "../../shared/commands";

/** What the page holds of a recording: as capture_status lists it, or as a command answered it (no transfer). */
export type Recording = RecordingReply & { transfer?: RecordingTransfer | null };

/** Open and under way (running or paused, not starting): it takes markers, and is the store's active recording. */
export function isLive(recording: Recording | null | undefined): boolean {
  return isOpenState(recording?.state) && stateAccepts(recording?.state, "marker");
}

const STATE_LABELS: Readonly<Partial<Record<RecordingState, string>>> = {
  recording: "Recording",
  paused: "Paused",
  saved_local: "Saved on this device",
  interrupted: "Recording interrupted",
  uploading: "Uploading",
  upload_waiting: "Waiting for connection",
  upload_paused: "Upload paused",
  upload_failed: "Upload needs attention",
  processing: "Processing",
  processing_failed: "Processing needs attention",
  ready: "Ready in Lumivare",
  failed_local: "Audio needs attention",
};

/** The catalog key of a recording's state label. */
export function stateLabel(state: unknown): string {
  return typeof state === "string" && Object.hasOwn(STATE_LABELS, state)
    ? (STATE_LABELS[state as RecordingState] as string)
    : "Status unavailable";
}

export const RECORDING_ERROR_FALLBACK =
  "This action could not be completed. Any saved audio remains on this device. Try again.";

const RECORDING_ERRORS: Readonly<Record<string, string>> = {
  session_refreshing:
    "Your sign-in session is refreshing. Try again in a moment; any saved audio is kept on this device.",
  signed_out: "Sign in again to access your saved recordings. Any saved audio is kept on this device.",
  forbidden:
    "Your workspace role does not allow recording or uploading audio. Ask a workspace administrator for access.",
  invalid_title: "Keep recording titles within 240 characters.",
  invalid_device: "Choose an available microphone and try again.",
  invalid_project: "Choose an available project again. Your saved audio is kept on this device.",
  recording_authorization_required: "Start recording only when you’re authorized to record the conversation.",
  upload_details_locked:
    "Recording details stay fixed after an upload starts. Open the uploaded recording in Lumivare to edit them.",
  recording_upload_busy: "This recording is still updating. Wait a moment and try again; your saved audio is kept.",
  recording_not_saved: "Stop and save the recording before uploading it.",
  upload_not_active: "There is no upload to pause. Check this recording’s current status.",
  export_failed:
    "The recording could not be exported. Check the selected folder and available storage, then try again.",
  microphone_permission_denied:
    "Microphone access was denied. Allow Lumivare in your system microphone settings, then try again.",
  microphone_unavailable:
    "The microphone could not be opened. Check its connection and your system microphone permissions, then try again.",
  invalid_microphone: "Choose an available microphone and try again.",
  microphone_format_unsupported: "This microphone uses an unsupported audio format. Choose another microphone.",
  microphone_start_timeout: "Microphone access did not finish. Check your system microphone permissions and try again.",
  microphone_busy: "The microphone is in use. Close the other recording application or choose another microphone.",
  capture_storage_unavailable:
    "Lumivare could not save the audio. Free some disk space and check access to its application folder.",
  capture_low_disk_space: "Free at least 250 MB of disk space before starting or resuming a recording.",
  capture_already_active: "Finish the current recording before starting another.",
  capture_limit_reached:
    "A recording limit has been reached. Stop and save the current recording, or remove an older local copy before recording again.",
  capture_title_too_long: "Keep recording titles within 240 characters.",
  capture_marker_label_too_long: "Keep marker labels within 120 characters.",
  capture_not_found: "This local recording is unavailable for the current account.",
  capture_state_changed: "The recording changed. Check saved audio and try again.",
  upload_incomplete: "Finish the upload before deleting this local recording.",
  capture_media_changed: "The saved audio changed and cannot be uploaded safely. Export or review the local copy.",
  capture_upload_invalid: "The audio upload could not be prepared. Your saved audio is kept; try again.",
  session_changed: "Your account changed. Reopen this recording from the current workspace.",
  capture_device_unavailable: "This microphone is unavailable. Choose an available input and try again.",
  capture_device_disconnected: "The microphone was disconnected. Any audio already saved remains on this device.",
  capture_storage_full: "There is not enough free space to continue. Any audio already saved remains on this device.",
  capture_marker_limit: "This recording has reached its 200-marker limit.",
  capture_owner_changed: "Your account changed. Reopen this recording from the current workspace.",
  capture_upload_in_progress: "Pause or finish the upload before changing this recording.",
  capture_active: "Finish the current recording before starting another one.",
};

/** The code of a failed command, or "" when it has none. */
export function failureCode(error: unknown): string {
  const code = typeof error === "object" && error !== null ? (error as { code?: unknown }).code : undefined;
  return typeof code === "string" ? code : "";
}

/** The catalog key of the sentence for a failed recording command. */
export function recordingErrorKey(error: unknown): string {
  const code = failureCode(error);
  return Object.hasOwn(RECORDING_ERRORS, code) ? (RECORDING_ERRORS[code] as string) : RECORDING_ERROR_FALLBACK;
}

/** A finite number, or the fallback. */
export function finite(value: unknown, fallback = 0): number {
  return typeof value === "number" && Number.isFinite(value) ? value : fallback;
}

/** A recording's title as shown, with the catalog's stand-in for none. */
export function titleOf(recording: Pick<Recording, "title">): string {
  return recording.title || translate("Untitled recording");
}

/** The microphone is being written now (not paused, not interrupted): only such a recording pauses. */
export function isCapturing(recording: Pick<Recording, "state"> | null | undefined): boolean {
  return stateAccepts(recording?.state, "pause");
}

/** The headline of a running recording, by its state. */
export function liveHeadline(state: unknown): string {
  if (state === "interrupted") return "Recording interrupted";
  if (state === "paused") return "Recording paused";
  return "Recording audio";
}
