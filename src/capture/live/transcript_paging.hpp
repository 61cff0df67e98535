#pragma once
// capture_transcript: a recording's stored transcript versions in pages of
// 100 after a cursor, with the live status and the partial text.

#include <cstdint>
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/command_error.hpp"
#include "capture/live/live_state.hpp"
#include "capture/store/capture_store.hpp"

namespace lumivare {
class CommandRegistry;
}

namespace lumivare::capture {

inline constexpr std::size_t kTranscriptPageSize = 100;

// The page after sequence `after`, read under the status's mutex on the
// blocking pool.
Result<nlohmann::json> read_transcript_blocking(CaptureStore& store, const CaptureOwner& owner, std::string_view id,
                                                std::uint64_t after, LiveTranscriptState& state);

// The reply for a recording without a live transcript (no "reason").
nlohmann::json not_live_transcript_reply(std::string_view id);

// Adds capture_transcript's body, which reads the statuses of `live`, to
// the registry.
void register_transcript_command(CommandRegistry& registry, const std::shared_ptr<LiveTranscriptState>& live);

}  // namespace lumivare::capture
