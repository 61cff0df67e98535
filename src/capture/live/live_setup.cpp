#include "capture/live/live_setup.hpp"

#include "capture/live/live_port.hpp"
#include "capture/live/live_session_task.hpp"
#include "capture/live/websocket/websocket_connection.hpp"
#include "core/app_state.hpp"
#include "service/commands/session_bound_work.hpp"

namespace lumivare::capture {

std::shared_ptr<LiveTranscriptState> install_live_transcripts(shell::AppHandle* app, service::SessionBoundWork& work) {
  auto state = std::make_shared<LiveTranscriptState>();
  state->app = app;
  work.add_session_work([](AppState& app_state) {
    if (app_state.live_transcripts) stop_running_live_session(*app_state.live_transcripts);
  });
  return state;
}

std::shared_ptr<const LiveTranscriptPort> live_transcript_port() {
  auto settings = std::make_shared<LiveSessionSettings>();
  settings->connector = websocket_connector();
  return make_live_transcript_port(live_session_runner(std::move(settings)));
}

}  // namespace lumivare::capture
