/*
 * Holds the fixed code and sentence pairs with which exporting or removing a saved recording is
 * refused. Several refusals share a code and differ only in the sentence, so a caller that needs
 * to know the exact cause cannot tell it from the code alone.
 */
#pragma once
// The refusals of the commands on saved recordings (export, remove), each
// with the sentence that tells the user what to do or wait for.

#include "base/command_error.hpp"

namespace lumivare::capture::saved_errors {

// The three export refusals share the code export_failed.
inline constexpr ErrorText export_not_local{"export_failed", "Choose a local folder for the recording."};
inline constexpr ErrorText export_same_file{"export_failed", "Choose a different location for the exported recording."};
inline constexpr ErrorText export_storage{
    "export_failed", "The recording could not be exported. Check the folder and available storage, then try again."};

// Given by capture_remove while the upload tokens hold the recording's id, before its manifest is
// read.
inline constexpr ErrorText remove_upload_busy{
    "recording_upload_busy", "Wait until this recording has finished updating before removing its local copy."};
// Shares the code upload_incomplete with the three refusals at the end of this list; this one
// alone points to exporting the audio meanwhile.
inline constexpr ErrorText remove_upload_begun{
    "upload_incomplete",
    "Finish this upload before removing its local copy. You can export the audio in the meantime."};
inline constexpr ErrorText remove_compression_busy{
    "compression_busy", "Wait for audio optimization to finish before removing this local recording."};
inline constexpr ErrorText remove_markers_pending{
    "markers_pending", "Wait until your recording markers have synced before removing the local copy."};
inline constexpr ErrorText remove_admission_pending{
    "upload_incomplete",
    "Finish the upload before removing this local recording. Its cloud admission may still be pending."};
inline constexpr ErrorText remove_upload_waiting{
    "upload_incomplete",
    "Resume the upload before removing this local recording. Its cloud admission may still be pending."};
inline constexpr ErrorText remove_upload_unfinished{"upload_incomplete",
                                                    "Finish the upload before removing this local recording."};

}  // namespace lumivare::capture::saved_errors
