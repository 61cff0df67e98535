#pragma once
// The live transcript behind the recording commands' port.

#include <memory>

#include "capture/commands/live_transcript_port.hpp"
#include "capture/live/live_start.hpp"

namespace lumivare::capture {

// The port over `live` whose starts spawn `runner` for each new session.
std::shared_ptr<const LiveTranscriptPort> make_live_transcript_port(std::shared_ptr<LiveTranscriptState> live,
                                                                    LiveSessionRunner runner);

}  // namespace lumivare::capture
