#pragma once
// The task of one live session: the hand-over from the session before it,
// the recording's admission, then connections until the session ends, and
// the final status and clean-up.

#include <memory>
#include <optional>
#include <string>

#include "capture/live/live_session_settings.hpp"
#include "capture/live/live_start.hpp"
#include "capture/live/live_state.hpp"
#include "capture/live_audio/live_audio_receiver.hpp"
#include "runtime/runtime.hpp"

namespace lumivare {
struct AppState;
}

namespace lumivare::capture {

runtime::Task<void> run_live_transcript_task(AppState& state, std::shared_ptr<LiveTranscriptState> live,
                                             SharedLiveSession handle, LiveAudioReceiver audio,
                                             std::shared_ptr<const LiveSessionSettings> settings);

// The runner start_live_transcript spawns, with these settings.
LiveSessionRunner live_session_runner(std::shared_ptr<const LiveSessionSettings> settings);

// Whether a token expiring at `expires_at` (RFC 3339) is still fresh at
// `now`: more than `margin` ahead, counted in whole milliseconds on both
// sides. An unparsable time is never fresh.
bool access_token_is_fresh(std::string_view expires_at, std::chrono::system_clock::time_point now,
                           std::chrono::milliseconds margin);

}  // namespace lumivare::capture
