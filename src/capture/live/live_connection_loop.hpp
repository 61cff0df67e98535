#pragma once
// One open live-transcript connection: audio paced to real time plus a
// small lead once the service listens, the service's messages applied to
// the recording's status and transcript, a pause or stop turned into the
// closing exchange, and the time-outs that find a dead connection.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "capture/live/live_session_settings.hpp"
#include "capture/live/live_state.hpp"
#include "capture/live_audio/live_audio_receiver.hpp"
#include "capture/live_websocket/live_connection.hpp"
#include "runtime/runtime.hpp"
#include "runtime/watch.hpp"

namespace lumivare {
struct AppState;
}

namespace lumivare::capture {

struct LiveLoopOutcome {
  bool reconnect = false;
  // With reconnect false: the end reason, or none.
  std::optional<std::string> reason;
};

struct LiveConnectionInputs {
  std::shared_ptr<LiveConnection> connection;
  LiveAudioChunk held;  // the first chunk to send; its startMs is the offset
  std::uint32_t rate = 0;
  std::filesystem::path transcript;
};

runtime::Task<LiveLoopOutcome> run_live_connection(AppState& state, std::shared_ptr<LiveTranscriptState> live,
                                                   SharedLiveSession handle,
                                                   runtime::WatchReceiver<LiveControlValue>& control,
                                                   LiveAudioReceiver& audio, LiveConnectionInputs inputs,
                                                   const LiveSessionSettings& settings);

}  // namespace lumivare::capture
