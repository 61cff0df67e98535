/*
 * A table of compile-time pairs, each a stable code and a sentence for the user. A failure site
 * hands one to fail, which copies both texts into an owned CommandError with status and details
 * unset, so the JSON reply has a null status and no details. Several entries share a code and
 * differ only in the sentence. Since CommandError equality also compares the message, test `code`
 * to recognise a kind of failure.
 */
#pragma once
// The codes and messages that several parts of the program share. Each
// failure site picks its pair from here or from its own module's table;
// messages are never assembled from run-time values.

#include "base/command_error.hpp"

namespace lumivare::errors {

// Advises a restart, whereas the two storage entries after it ask the user to free space or repair
// access; the codes differ as well.
inline constexpr ErrorText native_state_unavailable{
    "native_state_unavailable", "Lumivare could not access its local state. Restart the application and try again."};
inline constexpr ErrorText capture_storage_unavailable{
    "capture_storage_unavailable",
    "Lumivare could not save the recording. Free some disk space and check access to its application folder."};
// The code write_json_atomically fails with. The operating system's error is dropped there, so the
// sentence has to cover both a full disk and missing access.
inline constexpr ErrorText local_storage_unavailable{
    "local_storage_unavailable",
    "Lumivare could not save its local state. Free some space or repair access to the application folder, then try "
    "again."};
inline constexpr ErrorText capture_not_found{"capture_not_found",
                                             "That local recording is unavailable for this account."};
inline constexpr ErrorText capture_state_changed{"capture_state_changed",
                                                 "The recording has changed. Refresh it and try again."};
// This entry and the next share "capture_active": the state is the same, and only the action it
// blocks differs.
inline constexpr ErrorText capture_active_account{
    "capture_active", "Stop and save your recording before changing accounts or workspaces."};
// Has the same sentence as recording_not_saved but another code, so only the code tells the two
// apart.
inline constexpr ErrorText capture_active_upload{"capture_active", "Stop and save the recording before uploading it."};
// The three "uploads_active" entries name the blocked action: changing accounts, changing
// workspaces or signing out. A caller that reads only the code cannot tell which it was.
inline constexpr ErrorText uploads_active_accounts{"uploads_active",
                                                   "Finish or cancel pending uploads before changing accounts."};
inline constexpr ErrorText uploads_active_workspaces{"uploads_active",
                                                     "Finish or cancel pending uploads before changing workspaces."};
inline constexpr ErrorText uploads_active_sign_out{"uploads_active",
                                                   "Finish or cancel pending uploads before signing out."};
inline constexpr ErrorText already_signed_in{"already_signed_in", "Sign out before changing accounts."};
// The general wording for "signed_out". The five entries after it keep the code and say what
// signing in is needed for, or that the session expired, so a check on the code covers all six.
inline constexpr ErrorText signed_out{"signed_out", "Sign in to continue."};
inline constexpr ErrorText signed_out_expired{"signed_out", "Your session has expired. Sign in again."};
inline constexpr ErrorText signed_out_open_page{"signed_out", "Sign in to Lumivare before opening this page."};
inline constexpr ErrorText signed_out_recordings{"signed_out", "Sign in to access your saved recordings."};
inline constexpr ErrorText signed_out_live{"signed_out", "Sign in again to resume live transcription."};
inline constexpr ErrorText signed_out_document{"signed_out", "Sign in to upload a document."};
// Five entries share "session_changed". They fit work that began under one account and finds
// another, or none, when it goes on; unlike "signed_out", the sentence may point back to the
// original workspace.
inline constexpr ErrorText session_changed{"session_changed", "Your account changed before this request could finish."};
inline constexpr ErrorText session_changed_response{"session_changed",
                                                    "Your account changed before the response arrived."};
inline constexpr ErrorText session_changed_playback{"session_changed",
                                                    "Your account changed before playback could start."};
// The same sentence as capture_owner_changed further down, under a different code. Keep the two
// texts in step when rewording one.
inline constexpr ErrorText session_changed_recording{"session_changed",
                                                     "Your account changed. Reopen this recording in its workspace."};
inline constexpr ErrorText session_changed_upload{"session_changed",
                                                  "Sign in to the original workspace to resume this upload."};
// A passing state: all three "session_refreshing" sentences ask the user to try again, not to sign
// in.
inline constexpr ErrorText session_refreshing{"session_refreshing",
                                              "Your sign-in session is refreshing. Try again in a moment."};
inline constexpr ErrorText session_refreshing_live{"session_refreshing",
                                                   "Your sign-in session is refreshing. Try again shortly."};
inline constexpr ErrorText session_refreshing_playback{"session_refreshing",
                                                       "Your session is updating. Try playback again in a moment."};
// The sentence promises that credentials never reach an unprotected file. Adding a plain-file
// fallback anywhere would make it untrue.
inline constexpr ErrorText secure_storage_unavailable{
    "secure_storage_unavailable",
    "Unlock or repair your system credential store, then sign in again. Credentials are never saved to an unprotected "
    "file."};
// Five entries share "invalid_auth_response", one for each step whose answer could not be used.
// Only the browser one tells the user to start sign-in again.
inline constexpr ErrorText invalid_auth_response_refresh{"invalid_auth_response",
                                                         "The session could not be refreshed."};
inline constexpr ErrorText invalid_auth_response_selection{"invalid_auth_response",
                                                           "Workspace selection could not be started."};
inline constexpr ErrorText invalid_auth_response_sign_in{"invalid_auth_response",
                                                         "Sign-in returned an unexpected response."};
inline constexpr ErrorText invalid_auth_response_browser{
    "invalid_auth_response", "Browser sign-in returned an unexpected response. Start sign-in again."};
inline constexpr ErrorText invalid_auth_response_workspace{"invalid_auth_response",
                                                           "The workspace response is invalid."};
// Asks for missing input, while the next entry reports a rejected pair; both carry
// "invalid_credentials".
inline constexpr ErrorText invalid_credentials_local{"invalid_credentials", "Enter your email address and password."};
// Does not say which of the two was wrong, so the reply does not reveal whether the address has an
// account.
inline constexpr ErrorText invalid_credentials_service{"invalid_credentials",
                                                       "The email address or password is incorrect."};
// Cancelled, expired and unable to listen each have their own code, so a caller can tell these
// browser sign-in endings apart without reading the message.
inline constexpr ErrorText oauth_cancelled{"oauth_cancelled", "Browser sign-in was cancelled."};
inline constexpr ErrorText oauth_expired{"oauth_expired", "Browser sign-in expired. Start it again to continue."};
inline constexpr ErrorText oauth_loopback_unavailable{
    "oauth_loopback_unavailable",
    "Lumivare could not receive browser sign-in on this computer. Close other sign-in attempts and try again."};
inline constexpr ErrorText network_unavailable{"network_unavailable",
                                               "Lumivare could not connect. Check your connection and try again."};
inline constexpr ErrorText browser_unavailable{"browser_unavailable", "The system browser could not be opened."};
// Five entries share "invalid_link". As the texts are fixed, none can quote the refused
// destination.
inline constexpr ErrorText invalid_link_legal{"invalid_link", "This legal document is not supported."};
inline constexpr ErrorText invalid_link_not_permitted{"invalid_link", "This destination is not permitted."};
inline constexpr ErrorText invalid_link_unsupported{"invalid_link",
                                                    "This destination is not supported by the desktop app."};
inline constexpr ErrorText invalid_link_account{"invalid_link",
                                                "Your account could not be included in this link. Sign in again."};
inline constexpr ErrorText invalid_link_too_long{
    "invalid_link", "This link is too long. Open your workspace from the desktop app instead."};
// Reading and saving share "preferences_invalid", but only the read failure asks the user to
// repair the file.
inline constexpr ErrorText preferences_invalid_read{
    "preferences_invalid", "Preferences could not be read. Repair the local preferences file to continue."};
inline constexpr ErrorText preferences_invalid_save{"preferences_invalid",
                                                    "Lumivare could not save its local preferences."};
// The recording commands.
inline constexpr ErrorText capture_owner_changed{"capture_owner_changed",
                                                 "Your account changed. Reopen this recording in its workspace."};
// The code is the general "forbidden"; only the constant's name and its sentence are about
// recording.
inline constexpr ErrorText forbidden_recording{"forbidden", "Your workspace role does not allow recording."};
inline constexpr ErrorText recording_authorization_required{
    "recording_authorization_required", "Confirm that you have permission to record before starting."};
inline constexpr ErrorText invalid_device{"invalid_device", "Choose an available microphone."};
// Tells the user that the recording goes on, so it fits only failures that leave the capture
// running. The same holds for preview_limit.
inline constexpr ErrorText live_transcript_unavailable{
    "live_transcript_unavailable", "Live transcript is unavailable. Your local recording is continuing."};
inline constexpr ErrorText live_transcript_not_requested{"live_transcript_not_requested",
                                                         "Live transcript was not enabled for this recording."};
inline constexpr ErrorText preview_limit{
    "preview_limit",
    "The local live preview reached its limit. Your recording is continuing and can be uploaded for the full "
    "transcript."};
// The 240 is plain text here and does not follow a changed limit; the check and this sentence have
// to be changed together.
inline constexpr ErrorText invalid_title{"invalid_title", "Use a recording title of 240 characters or fewer."};
inline constexpr ErrorText invalid_project{"invalid_project", "Choose a valid project."};
// Its code differs from "capture_active" above: this one refuses a second recording, that one
// refuses other actions during a recording.
inline constexpr ErrorText capture_already_active{"capture_already_active",
                                                  "Finish the current recording before starting another."};
// One code for two different limits: here removing a saved recording helps, while in the next
// entry the current recording itself is full and has to be stopped.
inline constexpr ErrorText capture_limit_reached_start{"capture_limit_reached",
                                                       "Remove a saved local recording before starting another."};
inline constexpr ErrorText capture_limit_reached_resume{
    "capture_limit_reached", "This recording reached its limit. Stop and save it before starting another."};
// The start and resume sentences both spell out 250 MB, so a new threshold means editing both.
inline constexpr ErrorText capture_low_disk_space_start{"capture_low_disk_space",
                                                        "Free at least 250 MB of disk space before recording."};
inline constexpr ErrorText capture_low_disk_space_resume{"capture_low_disk_space",
                                                         "Free at least 250 MB of disk space before resuming."};
// The marker limits, 200 for each recording and 120 characters for each label, have separate codes
// because the remedies differ: one is about the count, the other about the text.
inline constexpr ErrorText capture_marker_limit{"capture_marker_limit", "A recording can contain up to 200 markers."};
inline constexpr ErrorText capture_marker_label_too_long{"capture_marker_label_too_long",
                                                         "Keep marker labels within 120 characters."};
inline constexpr ErrorText recording_not_saved{"recording_not_saved",
                                               "Stop and save the recording before uploading it."};
// Signals a lock, not a bad value: sending the same details again cannot succeed while the upload
// resumes.
inline constexpr ErrorText upload_details_locked{
    "upload_details_locked",
    "Recording details stay fixed while an upload resumes. Open Lumivare to edit an uploaded recording."};
inline constexpr ErrorText window_unavailable{"window_unavailable",
                                              "The companion window could not be updated. Try opening Lumivare again."};

}  // namespace lumivare::errors
