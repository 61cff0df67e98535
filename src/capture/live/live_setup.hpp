#pragma once
// The live transcript as start-up wires it: the state, its stop with the
// session-bound work (sign-out, a lost session, quit), and the port the
// recording commands call.

#include <memory>

#include "capture/commands/live_transcript_port.hpp"
#include "capture/live/live_state.hpp"

namespace lumivare::service {
class SessionBoundWork;
}

namespace lumivare::capture {

// A new state whose running session is taken out and stopped by `work`.
std::shared_ptr<LiveTranscriptState> install_live_transcripts(shell::AppHandle* app, service::SessionBoundWork& work);

// The port over the service's WebSocket with the product's time limits.
std::shared_ptr<const LiveTranscriptPort> live_transcript_port();

}  // namespace lumivare::capture
