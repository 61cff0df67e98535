#pragma once
// capture_playback_url: hands the web interface a playback URL,
// "http://127.0.0.1:{port}/{token}", for one of the caller's saved
// recordings. Every workspace role may play recordings.

#include <memory>
#include <string>

#include "base/command_error.hpp"
#include "capture/playback/playback_grants.hpp"
#include "runtime/runtime.hpp"

namespace lumivare {
struct AppState;
class CommandRegistry;
}  // namespace lumivare

namespace lumivare::capture {

// Holds `account_lock` from the owner's re-check to the reply, and the grant
// map's mutex only for the insertion; `session_lock` is only tried there.
runtime::Task<Result<std::string>> capture_playback_url(AppState& state, PlaybackState& playback, std::string id,
                                                        PlaybackClock clock = playback_now);

// Adds the body of capture_playback_url, bound to playback's grants.
void register_playback_commands(CommandRegistry& registry, const std::shared_ptr<PlaybackState>& playback);

}  // namespace lumivare::capture
