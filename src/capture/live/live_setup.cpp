#include "capture/live/live_setup.hpp"

#include "capture/live/live_port.hpp"
#include "capture/live/live_session_task.hpp"
#include "capture/live_websocket/websocket_connection.hpp"
#include "core/app_state.hpp"

namespace lumivare::capture {

void install_live_transcripts(shell::AppHandle* app, AppState& app_state) {
  auto state = std::make_shared<LiveTranscriptState>();
  state->app = app;
  app_state.subsystems.add(state);
  app_state.session_end.join({.cancel_work = [state] { stop_running_live_session(*state); }});
}

std::shared_ptr<const LiveTranscriptPort> live_transcript_port() {
  auto settings = std::make_shared<LiveSessionSettings>();
  settings->connector = websocket_connector();
  return make_live_transcript_port(live_session_runner(std::move(settings)));
}

}  // namespace lumivare::capture
