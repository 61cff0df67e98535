/*
 * Defines the fixed codes and user texts for upload failures, along with plain texts for the error
 * stored in a recording. A code can appear with two texts: recording_upload_busy and
 * compression_required each do, so code that compares only codes cannot tell the variants apart.
 */
#pragma once
// The codes and messages of the recording upload.

#include "base/command_error.hpp"

namespace lumivare::capture::upload_errors {

// The general refusal: upload_plan.cpp returns it for bad record fields, malformed replies and
// plans that do not match, so the code alone does not tell which check failed.
inline constexpr ErrorText capture_upload_invalid{
    "capture_upload_invalid", "The upload could not be verified. Your recording is still saved on this computer."};
inline constexpr ErrorText capture_upload_paused{"capture_upload_paused",
                                                 "Upload paused. Your recording remains saved on this computer."};
// Returned when the complete request is built before every part from 1 to partCount is recorded.
inline constexpr ErrorText capture_parts_missing{
    "capture_parts_missing", "Some upload parts are not confirmed yet. Resume the upload to finish safely."};
inline constexpr ErrorText capture_media_changed{
    "capture_media_changed",
    "The saved recording changed after capture. Its upload was stopped to preserve your original recording."};
inline constexpr ErrorText capture_marker_too_large{
    "capture_marker_too_large",
    "A recording marker is too long to sync. Your recording remains saved on this computer."};
inline constexpr ErrorText capture_owner_changed_upload{
    "capture_owner_changed", "Sign in to the workspace that owns this local recording to continue."};
// Retry treats this code as success, because a task for the recording is already there. Changing
// the code here changes that test too.
inline constexpr ErrorText recording_upload_busy_begin{"recording_upload_busy",
                                                       "This recording is already updating. Try again in a moment."};
inline constexpr ErrorText recording_upload_busy_task{"recording_upload_busy", "This recording is already uploading."};
inline constexpr ErrorText compression_required_asset{
    "compression_required", "Wait for audio optimization, retry it, or choose to upload the original WAV."};
inline constexpr ErrorText compression_required_wait{"compression_required",
                                                     "Wait for audio optimization before uploading."};
// Given when the recording's state does not allow a pause.
inline constexpr ErrorText upload_not_active{"upload_not_active", "This recording has no upload to pause."};
inline constexpr ErrorText session_changed_retry{"session_changed",
                                                 "Your account changed. Reopen this recording in its workspace."};
inline constexpr ErrorText forbidden_retry_processing{
    "forbidden", "Ask a workspace owner or admin to retry processing. Your local recording remains saved."};

// Returns the bare unexpected value, which converts to a Result of any value type, so functions
// with different results can share it.
inline std::unexpected<CommandError> upload_invalid() { return fail(capture_upload_invalid); }

// Texts stored in a recording's error.
inline constexpr std::string_view upload_waiting_notice =
    "Upload is waiting. Your recording remains saved on this computer.";
inline constexpr std::string_view upload_paused_notice =
    "Upload paused. Your recording is saved on this computer. Resume it to try again.";
inline constexpr std::string_view processing_failed_text =
    "Processing could not finish. Your local recording is safe. Retry processing when you are ready.";
inline constexpr std::string_view markers_notice = "Some markers are waiting to sync. Your recording remains saved.";

}  // namespace lumivare::capture::upload_errors
