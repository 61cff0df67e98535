/*
 * Holds fixed pairs of error code and user-facing text, and a second set of plain notices. A pair
 * is handed to fail(); the upload worker then compares the code to choose the job's next state and
 * stores the message in the job, where the web interface can see it. Some codes come with more
 * than one text, so the code alone does not tell which check failed. Notices have no code and go
 * straight into a job's error text.
 */
#pragma once
// The codes and messages of the document uploads.

#include "base/command_error.hpp"

namespace lumivare::documents::upload_errors {

inline constexpr ErrorText forbidden{"forbidden", "Your workspace role does not allow document uploads."};
inline constexpr ErrorText file_unavailable_pick{"file_unavailable", "This file could not be opened."};
// Shares its code with the text above but speaks of a file chosen earlier. It is returned when a
// queued file cannot be opened or its descriptor cannot be duplicated.
inline constexpr ErrorText file_unavailable_upload{"file_unavailable",
                                                   "The selected file is no longer available. Choose it again."};
inline constexpr ErrorText file_size_invalid{
    "file_size_invalid", "Choose a nonempty PDF up to 25 MB, DOCX up to 5 MB, or Markdown up to 500 KB."};
inline constexpr ErrorText selection_invalid{"selection_invalid", "Choose between one and ten documents."};
inline constexpr ErrorText project_invalid{"project_invalid", "Choose a valid project."};
inline constexpr ErrorText file_selection_expired{"file_selection_expired", "Choose this file again before uploading."};
inline constexpr ErrorText file_owner_mismatch{"file_owner_mismatch", "Choose the file again in your current account."};
inline constexpr ErrorText queue_full{"queue_full",
                                      "The local upload queue is full. Restart after completed jobs are cleared."};
inline constexpr ErrorText upload_owner_mismatch{"upload_owner_mismatch", "This upload belongs to another account."};
// Returned when the path no longer leads to a regular file of the queued size, for example 1,200
// bytes now against 1,000 when it was queued.
inline constexpr ErrorText file_changed{"file_changed", "The selected file changed. Choose it again before uploading."};
inline constexpr ErrorText invalid_upload_contract_prepare{"invalid_upload_contract",
                                                           "Lumivare could not prepare this upload."};
inline constexpr ErrorText invalid_upload_contract_destination{"invalid_upload_contract",
                                                               "This upload destination is not supported."};
// The worker's failed_state compares this code as a literal string, so renaming it here alone
// would turn such jobs into plain "error" jobs.
inline constexpr ErrorText document_processing_failed{
    "document_processing_failed",
    "The file was received, but document processing failed. Retry processing without uploading the file again."};
inline constexpr ErrorText upload_cancelled{"upload_cancelled", "Local upload cancelled."};
inline constexpr ErrorText upload_not_found{"upload_not_found", "This upload could not be found."};
inline constexpr ErrorText upload_already_sent{
    "upload_already_sent", "This upload has already been sent. Processing may continue on the server."};
// This text and the next one share a code, so a caller that must tell removal from retry cannot do
// it by the code.
inline constexpr ErrorText upload_active_remove{"upload_active",
                                                "Finish or cancel this upload before removing its local entry."};
inline constexpr ErrorText upload_active_retry{
    "upload_active", "This upload is still finishing its current attempt. Try again shortly."};
inline constexpr ErrorText confirmation_unavailable{"confirmation_unavailable",
                                                    "This upload is not waiting for duplicate confirmation."};
inline constexpr ErrorText draft_changed{
    "draft_changed",
    "This document is no longer an unprocessed draft owned by you. Open the document library to manage it."};

}  // namespace lumivare::documents::upload_errors

namespace lumivare::documents::notices {

inline constexpr const char* cancelled_locally =
    "Local upload cancelled. Any previously received data follows server retention policy.";
inline constexpr const char* processing_needs_attention =
    "Document processing needs attention. Open the document library to inspect or retry extraction.";
// Written when the draft's deletion succeeded; the job's document id is cleared in the same
// change.
inline constexpr const char* draft_deletion_requested = "Upload cancelled. Cloud draft deletion was requested.";
// Written when deletion failed or ran out of time. The job keeps its document id in that case.
inline constexpr const char* draft_cleanup_unconfirmed =
    "Cancelled on this device. Cloud draft cleanup could not be confirmed; manage the pending document in your "
    "library when you reconnect.";

}  // namespace lumivare::documents::notices
