#pragma once
// The "liveTranscript" member every recording reply carries for a record
// whose "liveRequested" is true. Only tries the live state's locks: a busy
// or poisoned lock shows the default object, so a reply never waits.

#include <nlohmann/json.hpp>

#include "capture/live/live_state.hpp"

namespace lumivare::capture {

// The latest versions of the three most recently first-seen segments,
// oldest of the three first.
nlohmann::json collect_latest_segments(const LivePreview& preview);

void overlay_live_status(LiveTranscriptState& state, const CaptureOwner& owner, nlohmann::json& record);

}  // namespace lumivare::capture
