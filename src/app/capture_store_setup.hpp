#pragma once
// Start-up's wiring of the recording store and the recording uploads'
// tokens into the application state.
// Inline, so that the tests that build an application state wire the store
// as start-up does without linking the whole application.

#include <memory>

#include "base/fatal.hpp"
#include "capture/store/active_capture.hpp"
#include "capture/store/capture_store.hpp"
#include "capture/store/upload_tokens.hpp"
#include "core/app_state.hpp"

namespace lumivare::capture {

// Puts the store into AppState and joins AppState's session_end with it:
// its active-recording check (for account changes and quitting) and the
// settling of its active recordings when a session ended by itself.
// Start-up calls it once, before any command runs; a second call is fatal.
inline void install_capture_store(AppState& state, const std::shared_ptr<CaptureStore>& store) {
  // The session end acts on the store it was joined with; a second store
  // would take the commands away from the one the session end settles.
  if (state.captures) fatal_exit("Lumivare: the recording store was set up twice");
  state.captures = store;
  state.session_end.join({
      // The quit guard asks on the main thread: the store's locks are only
      // ever held briefly, so a lock that a reader holds right now is waited
      // for rather than taken for a recording.
      .has_active_capture = [store] { return has_active_capture(*store); },
      .settle_active_captures = [store] { return interrupt_active_recordings(*store); },
  });
}

// Joins AppState's session_end with the recording uploads: the session's
// end cancels every upload task (their entries stay until the tasks end).
// Start-up joins it after the live transcript, whose stop comes first.
inline void join_upload_tokens_to_session_end(AppState& state, const std::shared_ptr<UploadTokens>& tokens) {
  state.session_end.join({.cancel_work = [tokens] { tokens->cancel_all(); }});
}

}  // namespace lumivare::capture
