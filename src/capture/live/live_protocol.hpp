#pragma once
// The wire between a live session and the service's live-transcript
// endpoint: the URL and upgrade request, the refusal mapping, the reason
// words, the service's messages (`Wire`) and the client's control message.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/crypto.hpp"
#include "capture/commands/live_transcript_port.hpp"
#include "capture/live/transcript_segment.hpp"
#include "capture/live_websocket/live_connection.hpp"

namespace lumivare::capture {

inline constexpr std::string_view kLiveTranscriptPath = "/api/transcripts/live";
// The largest refusal body that is examined for the daily limit.
inline constexpr std::size_t kMaxRefusalBody = 8192;
// The largest inbound message and frame.
inline constexpr std::size_t kMaxLiveMessage = 65536;

// The upgrade request of one attempt: the origin's https URL of the live
// path turned into wss (":443" not written), the query captureId,
// sampleRate, offsetMs in that order, and the headers Host, Connection,
// Upgrade, Sec-WebSocket-Version, Sec-WebSocket-Key (filled by the
// client), Authorization, User-Agent. Nothing ("unavailable") for an origin
// that is not https, a URL that cannot be formed, or a header value that is
// not a valid HTTP header value.
std::optional<LiveUpgradeRequest> build_live_upgrade_request(std::string_view api_origin, std::string_view capture_id,
                                                             std::uint32_t sample_rate, std::uint64_t offset_ms,
                                                             std::string_view access_token,
                                                             std::string_view user_agent);

// "daily_limit" for a 429 whose body (at most 8,192 bytes) is JSON with
// "error" exactly "live_daily_limit"; "session_expired" for 401;
// "unavailable" for everything else.
std::string_view live_handshake_error_reason(const LiveConnectFailure& failure);

// The service's reason text as a reason word; none for "paused" and
// "stopped"; "unavailable" for anything unknown.
std::optional<std::string_view> normalize_live_reason(std::string_view text);

struct WireStatus {
  std::string state;
  std::string streamId;
  std::uint64_t offsetMs = 0;
};
using WireTranscript = TranscriptMessage;
struct WireEnded {
  std::string reason;
  bool reconnect = false;
};
struct WireGap {
  std::string reason;
};
struct WirePong {};

using Wire = std::variant<WireStatus, WireTranscript, WireEnded, WireGap, WirePong>;

// One text message of the service: a JSON object whose "type" names the
// variant, its fields with their types, other members ignored. The
// positional array form is refused. Nothing when it does not read.
std::optional<Wire> deserialize_live_wire(std::string_view text);

// {"type":"stop"} or {"type":"pause"}.
std::string live_control_message(LiveControl value);

}  // namespace lumivare::capture
