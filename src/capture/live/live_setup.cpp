/*
 * Wires the live transcript into the application: one function hooks its stop into the session-end
 * work, the other builds the port from a WebSocket connector and the runner that each started
 * session is given.
 */
#include "capture/live/live_setup.hpp"

#include "capture/live/live_port.hpp"
#include "capture/live/live_session_task.hpp"
#include "capture/live_websocket/websocket_connection.hpp"
#include "core/app_state.hpp"

namespace lumivare::capture {

void join_live_transcripts_to_session_end(AppState& app_state, const std::shared_ptr<LiveTranscriptState>& live) {
  // The hook holds its own reference to the state, so the state lives on for as long as the hook
  // is kept.
  app_state.session_end.join({.cancel_work = [live] { stop_running_live_session(*live); }});
}

std::shared_ptr<const LiveTranscriptPort> live_transcript_port(std::shared_ptr<LiveTranscriptState> live,
                                                               std::optional<std::filesystem::path> trusted_ca_file,
                                                               ProxyEnvironment proxy) {
  auto settings = std::make_shared<LiveSessionSettings>();
  WebSocketSettings connection;
  connection.trusted_ca_file = std::move(trusted_ca_file);
  connection.proxy = std::make_shared<const ProxyEnvironment>(std::move(proxy));
  settings->connector = websocket_connector(std::move(connection));
  return make_live_transcript_port(std::move(live), live_session_runner(std::move(settings)));
}

}  // namespace lumivare::capture
