#pragma once
// The live transcript as start-up wires it: the state, its stop with the
// session-bound work (sign-out, a lost session, quit), and the port the
// recording commands call.

#include <memory>

#include "capture/commands/live_transcript_port.hpp"
#include "capture/live/live_state.hpp"

namespace lumivare {
struct AppState;
}

namespace lumivare::capture {

// Puts a new state into AppState and joins the stop of its running session
// to AppState's session_end.
void install_live_transcripts(shell::AppHandle* app, AppState& app_state);

// The port over the service's WebSocket with the product's time limits.
std::shared_ptr<const LiveTranscriptPort> live_transcript_port();

}  // namespace lumivare::capture
