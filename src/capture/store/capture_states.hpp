#pragma once
// The recording state machine in one table: which recording states each
// request accepts, how a refused request is answered, which states count as
// an open recording or an upload state, and the rules built on the record's
// upload and optimization. Every command and store operation asks here
// instead of comparing states itself, so the rules live in one place.
//
// A record whose state word this build does not know accepts only what
// keeps away from an open recording (editing the details, playback); for
// removal the word "failed" is accepted and a word beginning with
// "upload_" counts as an upload state.

#include <cstdint>

#include "base/command_error.hpp"
#include "capture/store/capture_types.hpp"

namespace lumivare::capture {

// The requests that depend on a recording's current state.
enum class CaptureAction : std::uint8_t {
  pause,                // capture_pause
  stop,                 // capture_stop, and the settling after a session ended
  resume,               // capture_resume
  marker,               // capture_marker
  retry_live,           // capture_retry_live
  edit_details,         // capture_update (and the details step of capture_upload)
  upload,               // capture_upload, and an upload task starting afresh
  upload_task,          // an upload task taking up a recording (afresh or its follow-up)
  pause_upload,         // capture_pause_upload
  remove,               // capture_remove
  playback,             // capture_playback_url
  ticker_upload,        // the status ticker restarting an upload or its follow-up
  marker_sync,          // the status ticker restarting a marker sync (with unsynced markers)
  ticker_optimization,  // the status ticker starting a pending optimization
  // Not an action: how many there are. New actions go above it.
  count,
};

// True for "starting", "recording" and "paused": at most one record of the
// whole store, whatever its owner, may be in one of them.
bool is_open_state(const RecordState& state) noexcept;

// True for "uploading" and the states whose word begins with "upload_".
bool is_upload_state(const RecordState& state) noexcept;

// True when the table lets `action` act on a record in `state`.
bool capture_action_allowed(CaptureAction action, const RecordState& state) noexcept;

// Success when allowed; otherwise the action's refusal (capture_state_changed,
// or recording_not_saved for an upload).
Result<void> require_capture_state(CaptureAction action, const RecordState& state);

// The settled state a pause or stop leaves: a stop is "saved_local"; a pause
// is "paused", or "interrupted" when the record carries an error sentence
// (the writer stopped for a reason of its own).
CaptureState settled_state(CaptureAction action, bool has_error) noexcept;

// True once an upload was planned or admission attempted: that freezes the
// details and the optimization state.
bool upload_begun(const CaptureManifest& record) noexcept;

// The record's optimization state means something, and may change: it is
// "saved_local" and no upload has begun. Also the rule for changing the
// title and project.
bool optimization_eligible(const CaptureManifest& record) noexcept;

// Eligible, and no optimization running: the user may choose the asset
// (the original WAV, or another optimization).
bool asset_choice_allowed(const CaptureManifest& record) noexcept;

}  // namespace lumivare::capture
