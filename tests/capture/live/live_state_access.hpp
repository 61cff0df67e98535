#pragma once
// What the live-transcript tests read and set of the manager's slot and
// statuses, through its own members.

#include <cstddef>
#include <utility>

#include "capture/live/live_state.hpp"

namespace lumivare::capture::testing {

// The running session; empty when none runs or its lock is poisoned.
inline SharedLiveSession running_session(LiveTranscriptState& live) {
  auto running = live.change_running([](SharedLiveSession& slot) -> Result<SharedLiveSession> { return slot; });
  return running.value_or(nullptr);
}

inline void set_running_session(LiveTranscriptState& live, SharedLiveSession session) {
  (void)live.change_running([&session](SharedLiveSession& slot) -> Result<void> {
    slot = std::move(session);
    return {};
  });
}

inline std::size_t status_count(LiveTranscriptState& live) {
  auto count = live.change_statuses([](LiveStatuses& statuses) -> Result<std::size_t> { return statuses.size(); });
  return count.value_or(0);
}

}  // namespace lumivare::capture::testing
