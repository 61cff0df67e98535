#pragma once
// The recording state machine in one table: which recording states each
// request accepts, how a refused request is answered, and which states
// count as an open recording. Every command and store operation asks here
// instead of comparing state words itself, so the rules live in one place.
//
// The record keeps its state as text; a word this table does not know
// accepts nothing and is not open.

#include <cstdint>
#include <string_view>

#include "base/command_error.hpp"

namespace lumivare::capture {

// The requests that depend on a recording's current state.
enum class CaptureAction : std::uint8_t {
  pause,          // capture_pause
  stop,           // capture_stop, and the settling after a session ended
  resume,         // capture_resume
  marker,         // capture_marker
  retry_live,     // capture_retry_live
  edit_details,   // capture_update (and the details step of capture_upload)
  upload,         // capture_upload
  playback,       // capture_playback_url
  ticker_upload,  // the status ticker restarting an upload or its follow-up
  marker_sync,    // the status ticker restarting a marker sync (with unsynced markers)
};

// True for "starting", "recording" and "paused": at most one record of the
// whole store, whatever its owner, may be in one of them.
bool is_open_state(std::string_view state) noexcept;

// True when the table lets `action` act on a record in `state`.
bool capture_action_allowed(CaptureAction action, std::string_view state) noexcept;

// Success when allowed; otherwise the action's refusal (capture_state_changed,
// or recording_not_saved for an upload).
Result<void> require_capture_state(CaptureAction action, std::string_view state);

// The settled state a pause or stop leaves: a stop is "saved_local"; a pause
// is "paused", or "interrupted" when the record carries an error sentence
// (the writer stopped for a reason of its own).
std::string_view settled_state(CaptureAction action, bool has_error) noexcept;

}  // namespace lumivare::capture
