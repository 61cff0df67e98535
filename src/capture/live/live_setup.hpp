#pragma once
// The live transcript as start-up wires it: the state, its stop with the
// session-bound work (sign-out, a lost session, quit), and the port the
// recording commands call.

#include <filesystem>
#include <memory>
#include <optional>

#include "capture/commands/live_transcript_port.hpp"
#include "capture/live/live_state.hpp"
#include "capture/live_websocket/proxy_route.hpp"

namespace lumivare {
struct AppState;
}

namespace lumivare::capture {

// Joins the stop of the running session of `live` to AppState's
// session_end.
void join_live_transcripts_to_session_end(AppState& app_state, const std::shared_ptr<LiveTranscriptState>& live);

// The port over `live` and the service's WebSocket with the product's time
// limits, trusting `trusted_ca_file` (a test service's) instead of the
// system's roots when it names one: the configuration's trustedCaFile. Its
// connections take the proxy that `proxy` names, as the HTTP client does.
std::shared_ptr<const LiveTranscriptPort> live_transcript_port(std::shared_ptr<LiveTranscriptState> live,
                                                               std::optional<std::filesystem::path> trusted_ca_file,
                                                               ProxyEnvironment proxy);

}  // namespace lumivare::capture
