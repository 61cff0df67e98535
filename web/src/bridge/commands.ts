// Made by scripts/make-bridge.mjs from src/core/command_rows.hpp; run
// `node scripts/make-bridge.mjs` in web/ after changing the rows.

import type {
  ApiRequestArguments,
  BootstrapReply,
  CaptureMarkerArguments,
  CaptureStartArguments,
  CaptureStatusReply,
  CaptureTranscriptArguments,
  ChallengeReply,
  DevicesReply,
  DocumentJobArguments,
  DocumentJobsReply,
  DocumentUploadArguments,
  LoginArguments,
  NoArguments,
  NullReply,
  OAuthStartArguments,
  OpenLegalArguments,
  OpenWebArguments,
  PickedFilesReply,
  PlaybackUrlReply,
  Preferences,
  QuestionCancelArguments,
  RecordingDetailsArguments,
  RecordingIdArguments,
  RecordingReply,
  SelectWorkspaceArguments,
  ServiceReply,
  SetCompactArguments,
  SetLocaleArguments,
  SetPinArguments,
  SetPreferencesArguments,
  SetThemeArguments,
  SignInReply,
  SignOutReply,
  SignedInReply,
  TranscriptPageReply,
  UpdateCheckReply,
} from "./types";

/** Every command of the desktop core: its JSON arguments and what it resolves with. */
export interface Commands {
  desktop_bootstrap: { arguments: NoArguments; reply: BootstrapReply };
  desktop_check_updates: { arguments: NoArguments; reply: UpdateCheckReply };
  desktop_hide: { arguments: NoArguments; reply: NullReply };
  desktop_open_legal: { arguments: OpenLegalArguments; reply: NullReply };
  desktop_open_licenses: { arguments: NoArguments; reply: NullReply };
  desktop_open_web: { arguments: OpenWebArguments; reply: NullReply };
  desktop_quit: { arguments: NoArguments; reply: NullReply };
  desktop_set_compact: { arguments: SetCompactArguments; reply: NullReply };
  desktop_set_effective_locale: { arguments: SetLocaleArguments; reply: NullReply };
  desktop_set_pin: { arguments: SetPinArguments; reply: NullReply };
  desktop_set_preferences: { arguments: SetPreferencesArguments; reply: Preferences };
  desktop_set_theme: { arguments: SetThemeArguments; reply: NullReply };
  desktop_show_context_menu: { arguments: NoArguments; reply: NullReply };
  qa_cancel: { arguments: QuestionCancelArguments; reply: NullReply };
  auth_login: { arguments: LoginArguments; reply: SignInReply };
  auth_select_workspace: { arguments: SelectWorkspaceArguments; reply: SignedInReply };
  auth_challenge: { arguments: NoArguments; reply: ChallengeReply };
  auth_challenge_cancel: { arguments: NoArguments; reply: NullReply };
  auth_oauth_start: { arguments: OAuthStartArguments; reply: SignInReply };
  auth_oauth_cancel: { arguments: NoArguments; reply: NullReply };
  auth_logout: { arguments: NoArguments; reply: SignOutReply };
  api_request: { arguments: ApiRequestArguments; reply: ServiceReply };
  capture_devices: { arguments: NoArguments; reply: DevicesReply };
  capture_start: { arguments: CaptureStartArguments; reply: RecordingReply };
  capture_pause: { arguments: RecordingIdArguments; reply: RecordingReply };
  capture_resume: { arguments: RecordingIdArguments; reply: RecordingReply };
  capture_stop: { arguments: RecordingIdArguments; reply: RecordingReply };
  capture_marker: { arguments: CaptureMarkerArguments; reply: RecordingReply };
  capture_update: { arguments: RecordingDetailsArguments; reply: RecordingReply };
  capture_status: { arguments: NoArguments; reply: CaptureStatusReply };
  capture_transcript: { arguments: CaptureTranscriptArguments; reply: TranscriptPageReply };
  capture_export: { arguments: RecordingIdArguments; reply: NullReply };
  capture_remove: { arguments: RecordingIdArguments; reply: NullReply };
  capture_retry_compression: { arguments: RecordingIdArguments; reply: RecordingReply };
  capture_use_original: { arguments: RecordingIdArguments; reply: RecordingReply };
  capture_retry_live: { arguments: RecordingIdArguments; reply: RecordingReply };
  capture_retry_processing: { arguments: RecordingIdArguments; reply: RecordingReply };
  capture_upload: { arguments: RecordingDetailsArguments; reply: RecordingReply };
  capture_pause_upload: { arguments: RecordingIdArguments; reply: RecordingReply };
  capture_playback_url: { arguments: RecordingIdArguments; reply: PlaybackUrlReply };
  document_pick_files: { arguments: NoArguments; reply: PickedFilesReply };
  document_upload_start: { arguments: DocumentUploadArguments; reply: DocumentJobsReply };
  document_upload_jobs: { arguments: NoArguments; reply: DocumentJobsReply };
  document_upload_cancel: { arguments: DocumentJobArguments; reply: NullReply };
  document_upload_retry: { arguments: DocumentJobArguments; reply: NullReply };
  document_upload_remove: { arguments: DocumentJobArguments; reply: NullReply };
  document_upload_confirm_duplicate: { arguments: DocumentJobArguments; reply: NullReply };
  document_upload_decline_duplicate: { arguments: DocumentJobArguments; reply: NullReply };
}

export type CommandName = keyof Commands;
