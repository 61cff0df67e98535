#pragma once
// The commands of the web interface, one row each, in the order of
// CommandId:
//
//   X(name, runs, state, Arguments, Reply)
//
// runs:  at_once, the body runs on the thread that delivered the call (the
//        main thread), before the dispatcher returns; task, it runs as a
//        task of the async run time.
// state: with_state, the body is given the shared AppState; without_state,
//        it works through the application handle alone. Every task body is
//        given the state.
// Arguments, Reply: the page's types of the call's JSON argument object and
//        of what the call resolves with, defined in web/src/bridge/types.ts.
//
// The C++ side (command_table.hpp: CommandId, command_entry, the lookup by
// name) and the page's typed client (web/src/bridge/commands.ts, written by
// `node web/scripts/make-bridge.mjs`) are both made from these rows, so a new
// command is a row here and its body's registration. The script reads the
// rows as text: keep one row a line.

// clang-format off
#define LUMIVARE_COMMAND_ROWS(X)                                                                                 \
  X(desktop_bootstrap,                 task,    with_state,    NoArguments,                BootstrapReply)      \
  X(desktop_check_updates,             task,    with_state,    NoArguments,                UpdateCheckReply)    \
  X(desktop_hide,                      at_once, without_state, NoArguments,                NullReply)           \
  X(desktop_open_legal,                at_once, without_state, OpenLegalArguments,         NullReply)           \
  X(desktop_open_licenses,             at_once, without_state, NoArguments,                NullReply)           \
  X(desktop_open_web,                  task,    with_state,    OpenWebArguments,           NullReply)           \
  X(desktop_quit,                      at_once, without_state, NoArguments,                NullReply)           \
  X(desktop_set_compact,               at_once, with_state,    SetCompactArguments,        NullReply)           \
  X(desktop_set_effective_locale,      at_once, without_state, SetLocaleArguments,         NullReply)           \
  X(desktop_set_pin,                   at_once, with_state,    SetPinArguments,            NullReply)           \
  X(desktop_set_preferences,           at_once, with_state,    SetPreferencesArguments,    Preferences)         \
  X(desktop_set_theme,                 at_once, with_state,    SetThemeArguments,          NullReply)           \
  X(desktop_show_context_menu,         at_once, without_state, NoArguments,                NullReply)           \
  X(qa_cancel,                         at_once, with_state,    QuestionCancelArguments,    NullReply)           \
  X(auth_login,                        task,    with_state,    LoginArguments,             SignInReply)         \
  X(auth_select_workspace,             task,    with_state,    SelectWorkspaceArguments,   SignedInReply)       \
  X(auth_challenge,                    task,    with_state,    NoArguments,                ChallengeReply)      \
  X(auth_challenge_cancel,             task,    with_state,    NoArguments,                NullReply)           \
  X(auth_oauth_start,                  task,    with_state,    OAuthStartArguments,        SignInReply)         \
  X(auth_oauth_cancel,                 task,    with_state,    NoArguments,                NullReply)           \
  X(auth_logout,                       task,    with_state,    NoArguments,                SignOutReply)        \
  X(api_request,                       task,    with_state,    ApiRequestArguments,        ServiceReply)        \
  X(capture_devices,                   task,    with_state,    NoArguments,                DevicesReply)        \
  X(capture_start,                     task,    with_state,    CaptureStartArguments,      RecordingReply)      \
  X(capture_pause,                     task,    with_state,    RecordingIdArguments,       RecordingReply)      \
  X(capture_resume,                    task,    with_state,    RecordingIdArguments,       RecordingReply)      \
  X(capture_stop,                      task,    with_state,    RecordingIdArguments,       RecordingReply)      \
  X(capture_marker,                    task,    with_state,    CaptureMarkerArguments,     RecordingReply)      \
  X(capture_update,                    task,    with_state,    RecordingDetailsArguments,  RecordingReply)      \
  X(capture_status,                    task,    with_state,    NoArguments,                CaptureStatusReply)  \
  X(capture_transcript,                task,    with_state,    CaptureTranscriptArguments, TranscriptPageReply) \
  X(capture_export,                    task,    with_state,    RecordingIdArguments,       NullReply)           \
  X(capture_remove,                    task,    with_state,    RecordingIdArguments,       NullReply)           \
  X(capture_retry_compression,         task,    with_state,    RecordingIdArguments,       RecordingReply)      \
  X(capture_use_original,              task,    with_state,    RecordingIdArguments,       RecordingReply)      \
  X(capture_retry_live,                task,    with_state,    RecordingIdArguments,       RecordingReply)      \
  X(capture_retry_processing,          task,    with_state,    RecordingIdArguments,       RecordingReply)      \
  X(capture_upload,                    task,    with_state,    RecordingDetailsArguments,  RecordingReply)      \
  X(capture_pause_upload,              task,    with_state,    RecordingIdArguments,       RecordingReply)      \
  X(capture_playback_url,              task,    with_state,    RecordingIdArguments,       PlaybackUrlReply)    \
  X(document_pick_files,               task,    with_state,    NoArguments,                PickedFilesReply)    \
  X(document_upload_start,             task,    with_state,    DocumentUploadArguments,    DocumentJobsReply)   \
  X(document_upload_jobs,              task,    with_state,    NoArguments,                DocumentJobsReply)   \
  X(document_upload_cancel,            task,    with_state,    DocumentJobArguments,       NullReply)           \
  X(document_upload_retry,             task,    with_state,    DocumentJobArguments,       NullReply)           \
  X(document_upload_remove,            task,    with_state,    DocumentJobArguments,       NullReply)           \
  X(document_upload_confirm_duplicate, task,    with_state,    DocumentJobArguments,       NullReply)           \
  X(document_upload_decline_duplicate, task,    with_state,    DocumentJobArguments,       NullReply)
// clang-format on
