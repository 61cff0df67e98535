// The JSON the page sends to each command of the desktop core and what the
// command resolves with, by the names the rows of the command table give
// them (src/core/command_rows.hpp). Optional arguments may be left out or
// sent as null; the core reads both as absent.
//
// The records that the page checks member by member when they arrive (a
// recording, a document job, a transcript page, a sign-in result, the
// service's own JSON) are typed here as far as the page relies on them
// without checking, which for most is not at all: a type the page never
// checks would promise more than the core's reply is held to.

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

/** Signed in, or the workspaces to choose from; checked on arrival. */
export type SignInReply = unknown;

/** The signed-in result; checked on arrival. */
export type SignedInReply = unknown;

export interface ChallengeReply {
  verified: boolean;
}

export interface SignOutReply {
  session?: unknown;
  remoteRevoked?: boolean;
  warning?: unknown;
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

/** The service's JSON as it came; checked on arrival. */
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
}

export type DevicesReply = CaptureDevice[];

/** A recording's JSON record; checked on arrival. */
export type RecordingReply = unknown;

/** The active recording and the account's recordings; each checked on arrival. */
export interface CaptureStatusReply {
  active: unknown;
  captures: unknown;
}

/** Live-transcript segments after a sequence number; checked on arrival. */
export type TranscriptPageReply = unknown;

/** An address of the local playback server. */
export type PlaybackUrlReply = string;

// ---- Documents.

export interface DocumentUploadArguments {
  request: { fileIds: string[]; projectId?: string | null };
}

export interface DocumentJobArguments {
  id: string;
}

/** The files picked, in the dialog's order; checked on arrival. */
export type PickedFilesReply = unknown;

/** Job views; checked on arrival. */
export type DocumentJobsReply = unknown;
