/*
 * Builds the upgrade request for one connection attempt and translates what comes back: a refused
 * handshake into a reason word, a text message into a `Wire` variant. Nothing is kept between
 * calls. Input that does not fit gives an empty result or the word "unavailable", so callers have
 * no parse errors to handle. Messages pass a size check, a strict parse and the object check
 * before their "type" picks the fields to read.
 */
#include "capture/live/live_protocol.hpp"

#include <array>
#include <charconv>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "base/form_encoding.hpp"
#include "base/json_members.hpp"
#include "base/json_record.hpp"
#include "base/strict_json.hpp"
#include "service/api_url.hpp"
#include "service/http_request.hpp"

namespace lumivare::capture {
namespace {

using json = nlohmann::json;

template <class T>
std::string decimal(T value) {
  // The longest 64-bit integer takes 20 characters, so 24 are enough and the error code of
  // to_chars needs no look.
  std::array<char, 24> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
  return std::string(digits.data(), end);
}

// Reads every field of the variant before testing them together, so one field that fails to read
// refuses the whole message.
std::optional<Wire> read_variant(std::string_view type, const RecordReader& record) {
  if (type == "status") {
    auto state = record.required_string("state");
    auto stream = record.required_string("streamId");
    auto offset = record.required_u64("offsetMs");
    if (!state || !stream || !offset) return std::nullopt;
    return WireStatus{std::move(*state), std::move(*stream), *offset};
  }
  if (type == "transcript") {
    auto segment = record.required_string("segmentId");
    auto text = record.required_string("text");
    auto final = record.required_bool("final");
    // For the two times the test below asks only whether the read worked; the value inside is
    // passed on as it was read.
    auto start = record.optional_u64("startMs");
    auto end = record.optional_u64("endMs");
    if (!segment || !text || !final || !start || !end) return std::nullopt;
    return WireTranscript{std::move(*segment), std::move(*text), *final, *start, *end};
  }
  if (type == "ended") {
    auto reason = record.required_string("reason");
    auto reconnect = record.required_bool("reconnect");
    if (!reason || !reconnect) return std::nullopt;
    return WireEnded{std::move(*reason), *reconnect};
  }
  if (type == "gap") {
    auto reason = record.required_string("reason");
    if (!reason) return std::nullopt;
    return WireGap{std::move(*reason)};
  }
  if (type == "pong") return WirePong{};
  // An unknown type gives the same empty result as a malformed message, so the caller cannot tell
  // them apart.
  return std::nullopt;
}

}  // namespace

std::optional<LiveUpgradeRequest> build_live_upgrade_request(std::string_view api_origin, std::string_view capture_id,
                                                             std::uint32_t sample_rate, std::uint64_t offset_ms,
                                                             std::string_view access_token,
                                                             std::string_view user_agent) {
  auto resolved = service::resolve_api_url(api_origin, kLiveTranscriptPath);
  if (!resolved) return std::nullopt;
  auto parsed = boost::urls::parse_uri(*resolved);
  if (!parsed || parsed->scheme() != "https" || !parsed->has_authority()) return std::nullopt;
  const boost::urls::url_view& url = *parsed;
  LiveUpgradeRequest request;
  // The address comes without the brackets of an IPv6 literal, while the authority below keeps
  // them: "::1" here, "[::1]" in the Host header.
  request.host = std::string(url.encoded_host_address());
  if (request.host.empty()) return std::nullopt;
  std::string authority(url.encoded_host());
  if (url.has_port() && !url.port().empty()) {
    // 443 is the default of both https and wss and is not written.
    if (url.port_number() == 0) return std::nullopt;
    request.port = url.port_number();
    if (request.port != 443) authority += ":" + decimal(request.port);
  }
  std::string query;
  append_form_parameter(query, "captureId", capture_id);
  append_form_parameter(query, "sampleRate", decimal(sample_rate));
  append_form_parameter(query, "offsetMs", decimal(offset_ms));
  // Only the path is taken over, so a query already in the resolved URL is not carried along.
  request.target = std::string(url.encoded_path()) + "?" + query;
  // The token goes into its own secret buffer, and the Authorization entry in the header list
  // stays empty, so no plain string here holds a copy.
  request.authorization = SecretBuffer("Bearer ");
  request.authorization.append(access_token);
  if (!service::is_valid_header_value(request.authorization.view()) || !service::is_valid_header_value(user_agent) ||
      !service::is_valid_header_value(authority)) {
    return std::nullopt;
  }
  request.headers = {{"Host", authority},
                     {"Connection", "Upgrade"},
                     {"Upgrade", "websocket"},
                     {"Sec-WebSocket-Version", "13"},
                     {"Sec-WebSocket-Key", ""},
                     {"Authorization", ""},
                     {"User-Agent", std::string(user_agent)}};
  return request;
}

std::string_view live_handshake_error_reason(const LiveConnectFailure& failure) {
  if (failure.status == 401U) return "session_expired";
  // The size is tested before the parse, so a large body is never parsed.
  if (failure.status != 429U || failure.body.size() > kMaxRefusalBody) return "unavailable";
  auto body = parse_strict_json(failure.body);
  if (!body || !json_string_is(*body, "error", "live_daily_limit")) return "unavailable";
  return "daily_limit";
}

std::optional<std::string_view> normalize_live_reason(std::string_view text) {
  // A new reason word must be added here, or it comes out as "unavailable". The view returned is
  // the table's own, not `text`, and so stays valid after the message is gone.
  static constexpr std::array<std::string_view, 7> kKept{"unavailable",    "daily_limit",     "segment_limit",
                                                         "capture_limit",  "connection_lost", "slow_connection",
                                                         "session_expired"};
  for (const std::string_view word : kKept) {
    if (text == word) return word;
  }
  if (text == "paused" || text == "stopped") return std::nullopt;
  return std::string_view("unavailable");
}

std::optional<Wire> deserialize_live_wire(std::string_view text) {
  // Exactly 65,536 bytes still pass; one more is refused before any parsing.
  if (text.size() > kMaxLiveMessage) return std::nullopt;
  auto parsed = parse_strict_json(text);
  // Only the object form is read; the positional array form is refused.
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto record = read_record(*parsed);
  if (!record) return std::nullopt;
  auto type = record->required_string("type");
  if (!type) return std::nullopt;
  return read_variant(*type, *record);
}

std::string live_control_message(LiveControl value) {
  return value == LiveControl::stop ? R"({"type":"stop"})" : R"({"type":"pause"})";
}

}  // namespace lumivare::capture
