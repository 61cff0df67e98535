// The JSON the page sends to each command of the desktop core and what the
// command resolves with, by the names the rows of the command table give
// them (src/core/command_rows.hpp). Optional arguments may be left out or
// sent as null; the core reads both as absent.
//
// The records the core writes itself (a recording, a document job, a
// transcript page, a picked file) are declared here member by member as its
// writers make them, and their state words as unions of the words the core
// writes, so that a view comparing a state against a word the core never
// sends fails the type check. The members of a recording that the core
// shows as its record holds them are made from that record's rows
// (records.ts). A word read from an older file on disk may still arrive
// outside a union: label tables fall back for any word. The service's own
// JSON (api_request, the workspaces a sign-in offers) is the service's
// shape, not the core's, and is checked on arrival.

import type {
  CaptureAssetFields,
  CaptureCompressionFields,
  CaptureManifestFields,
  CaptureMarkerFields,
  CaptureProcessingFields,
} from "./records";

/** A command without arguments. */
export type NoArguments = Record<string, never>;

/** A command that resolves with null. */
export type NullReply = null;

// ---- The desktop side.

export type ThemeName = "system" | "light" | "dark";

export interface Notifications {
  meetingReminders: boolean;
  captureFinished: boolean;
  attention: boolean;
}

export interface Preferences {
  locale: string;
  theme: ThemeName;
  pinned: boolean;
  compact: boolean;
  launchAtLogin: boolean;
  notifications: Notifications;
}

export interface SessionUser {
  id?: string;
  name?: string;
  displayName?: string;
  fullName?: string;
  email?: string;
  [member: string]: unknown;
}

export interface SessionView {
  user: SessionUser;
  accountId: string;
  role?: string;
  plan?: string;
  workspaceName?: string;
  sessionId?: string;
  deviceId?: string;
}

export interface AuthCapabilities {
  enabled?: boolean;
  passwordLogin?: boolean;
  providers?: { google?: boolean; apple?: boolean };
  turnstileRequired?: boolean;
}

export interface Capabilities {
  auth?: AuthCapabilities;
  localCapture?: boolean;
  liveTranscript?: boolean;
  documentUpload?: boolean;
  qa?: boolean;
  pin?: boolean;
  notifications?: boolean;
  autostart?: boolean;
  updates?: boolean;
  globalShortcut?: boolean;
  tray?: boolean;
}

export interface BootstrapReply {
  version?: string;
  platform?: string;
  buildSha?: string;
  apiBaseUrl?: string;
  session?: SessionView | null;
  preferences?: Partial<Preferences> & { notifications?: Partial<Notifications> };
  warning?: unknown;
  capabilities?: Capabilities;
}

export interface OpenLegalArguments {
  kind: "privacy" | "terms";
}

export interface OpenWebArguments {
  path: string;
}

export interface SetCompactArguments {
  compact: boolean;
}

export interface SetLocaleArguments {
  locale: string;
}

export interface SetPinArguments {
  pinned: boolean;
}

export interface SetPreferencesArguments {
  preferences: Preferences;
}

export interface SetThemeArguments {
  theme: ThemeName;
}

export interface QuestionCancelArguments {
  requestId: string;
}

export interface UpdateCheckReply {
  status: "up_to_date" | "available" | "not_configured";
  version?: string | null;
  message?: string | null;
}

// ---- Signing in and out.

export interface LoginArguments {
  request: { email: string; password: string; turnstileToken?: string };
}

export interface SelectWorkspaceArguments {
  // Null before a first step has given a token; the core refuses it.
  request: { selectionToken: string | null; workspaceId: string };
}

export interface OAuthStartArguments {
  provider: "google" | "apple";
}

/** The session that a sign-in installed. */
export interface SignedInReply {
  session: SessionView;
  status: "signed_in";
}

/** The workspaces to choose one from, each as the service describes it; checked on arrival. */
export interface WorkspaceChoiceReply {
  requiresWorkspaceSelection: true;
  selectionToken: string;
  workspaces: unknown[];
}

/** Signed in, or the workspaces to choose from. */
export type SignInReply = SignedInReply | WorkspaceChoiceReply;

export interface ChallengeReply {
  verified: boolean;
}

export interface SignOutReply {
  /** Whether the service ended the session too. */
  remoteRevoked: boolean;
  /** The sentence to show when it did not. */
  warning: string | null;
}

// ---- Requests to the service (api_request).

/** The page size of a list; the core keeps it between 1 and 100. */
interface ListPayload {
  limit?: number;
  q?: string;
}

interface ItemPayload {
  id: string;
}

/**
 * The body of a question or of a meeting dispatch, as the page builds it. The
 * service reads it; the core checks the question's scope and text, and the
 * size of the whole.
 */
export type ServiceBody = Record<string, unknown>;

export interface QuestionSessionsPayload {
  scope: "workspace" | "project" | "recording" | "document";
  id?: string;
  limit?: number;
}

/** The request kinds api_request routes, each with the payload it reads. */
export interface ApiOperations {
  qa_ask: ServiceBody;
  project: ItemPayload;
  projects: ListPayload;
  document: ItemPayload;
  documents: ListPayload;
  recording: ItemPayload;
  recordings: ListPayload;
  qa_session: ItemPayload;
  qa_sessions: QuestionSessionsPayload;
  workspaces: Record<string, never>;
  meeting_session: ItemPayload;
  meeting_sessions: Pick<ListPayload, "limit">;
  meeting_stop: ItemPayload;
  meeting_dispatch: ServiceBody;
  upcoming_meetings: Pick<ListPayload, "limit">;
  meeting_capabilities: Record<string, never>;
}

export type ApiOperation = keyof ApiOperations;

export interface ApiRequestArguments {
  operation: ApiOperation;
  payload?: ApiOperations[ApiOperation] | null;
}

/**
 * The service's JSON as it came, for the kinds the page reads only as lists
 * or single items; the replies whose members it reads are declared and
 * checked where they arrive (serviceReplies.ts).
 */
export type ServiceReply = unknown;

// ---- Recordings.

export interface RecordingIdArguments {
  id: string;
}

export interface CaptureStartArguments {
  request: {
    title?: string | null;
    deviceId?: string | null;
    authorizationConfirmed: boolean;
    liveTranscript?: boolean;
  };
}

export interface CaptureMarkerArguments {
  id: string;
  label?: string | null;
}

/** The title is required; a null project is the whole workspace. */
export interface RecordingDetailsArguments {
  id: string;
  title: string;
  projectId?: string | null;
}

export interface CaptureTranscriptArguments {
  id: string;
  afterSequence?: number | null;
}

export interface CaptureDevice {
  id: string;
  name: string;
  isDefault: boolean;
}

export type DevicesReply = CaptureDevice[];

/** The words of a recording's state. */
export type RecordingState =
  | "starting"
  | "recording"
  | "paused"
  | "interrupted"
  | "saved_local"
  | "failed_local"
  | "upload_waiting"
  | "uploading"
  | "upload_paused"
  | "upload_failed"
  | "processing"
  | "processing_failed"
  | "ready";

export type CompressionState = "pending" | "encoding" | "ready" | "failed";

export type AssetFormat = "wav" | "ogg-opus";

/** The service's processing step of an uploaded recording, as the core maps it. */
export type ProcessingStage =
  "queued" | "failed" | "indexing" | "transcribing" | "summarizing" | "preparing_audio" | "ready" | "processing";

/** The step of a running recording upload. */
export type TransferStage = "preparing" | "sending" | "confirming";

export type LiveState = "connecting" | "listening" | "paused" | "stopped" | "finalizing" | "limited" | "unavailable";

/** The media a recording uploads. */
export type RecordingAsset = CaptureAssetFields;

export interface RecordingCompression extends CaptureCompressionFields {
  /** Set once the Ogg Opus file is the upload. */
  optimizedBytes: number | null;
  originalBytes: number;
}

export type RecordingMarker = CaptureMarkerFields;

export interface RecordingProcessing extends CaptureProcessingFields {
  stage: ProcessingStage;
}

/** One final segment of a live transcript. */
export interface TranscriptSegment {
  endMs: number | null;
  id: string;
  sequence: number;
  startMs: number | null;
  text: string;
}

/** A recording's live-transcript status, on every recording whose live transcript was asked for. */
export interface LiveOverlay {
  gap: boolean;
  partial: string;
  reason: string | null;
  revision: number;
  segmentCount: number;
  /** The latest three. */
  segments: TranscriptSegment[];
  state: LiveState;
}

/** A running recording upload's progress. */
export interface RecordingTransfer {
  bytesSent: number;
  stage: TransferStage;
}

/**
 * A recording's JSON record, as every recording command answers it: the
 * members of the core's record that the page sees as they are, and those the
 * core derives from the others.
 */
export interface RecordingReply extends CaptureManifestFields {
  asset: RecordingAsset | null;
  compression: RecordingCompression;
  /** The title and project stay as they are once an upload was asked for. */
  detailsLocked: boolean;
  /** The input level of the running recording, 0 to 1; 0 for every other. */
  level: number;
  /** Present exactly when `liveRequested` is true. */
  liveTranscript?: LiveOverlay;
  processing: RecordingProcessing | null;
  /** The service's recording once an upload has one. */
  recordingId: string | null;
  /** The size of the file an upload sends. */
  sizeBytes: number;
  uploadedBytes: number;
}

/** A recording as capture_status lists it: its record and its running upload. */
export interface RecordingSummary extends RecordingReply {
  transfer: RecordingTransfer | null;
}

/** The open recording (starting, recording or paused) and the account's recordings, newest first. */
export interface CaptureStatusReply {
  active: RecordingSummary | null;
  captures: RecordingSummary[];
}

/** Live-transcript segments after a sequence number, with the session's status. */
export interface TranscriptPageReply {
  captureId: string;
  /** The sequence to ask after next. */
  cursor: number;
  hasMore: boolean;
  partial: string;
  reason: string | null;
  revision: number;
  segments: TranscriptSegment[];
  state: LiveState;
}

/** An address of the local playback server. */
export type PlaybackUrlReply = string;

// ---- Documents.

export interface DocumentUploadArguments {
  request: { fileIds: string[]; projectId?: string | null };
}

export interface DocumentJobArguments {
  id: string;
}

/** A picked document, known to the core by its id until an upload takes it. */
export interface PickedFile {
  id: string;
  mimeType: string;
  name: string;
  size: number;
}

/** The files picked, in the dialog's order. */
export type PickedFilesReply = PickedFile[];

/** The words of a document job's state. */
export type DocumentJobState =
  | "queued"
  | "uploading"
  | "finalizing"
  | "processing"
  | "ready"
  | "processing_failed"
  | "cancelled"
  | "error"
  | "duplicate_confirmation_required";

/** A document upload job as the page sees it. */
export interface DocumentJob {
  documentId: string | null;
  error: string | null;
  fileId: string;
  id: string;
  name: string;
  projectId: string | null;
  /** Absent while an upload has sent nothing yet. */
  sentBytes?: number;
  state: DocumentJobState;
  totalBytes: number;
}

/** The account's jobs. */
export type DocumentJobsReply = DocumentJob[];
