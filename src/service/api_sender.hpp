#pragma once
// The one road from the core to the service's HTTP API. Every request is
// checked (path and origin), bounded in time and in reply size, sent through
// the process's HTTP client and read back into a status and a JSON body.
// A failed status is not an error here: a 401 or a 500 comes back like a
// 200, for the caller to map.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/command_error.hpp"
#include "core/app_config.hpp"
#include "runtime/runtime.hpp"
#include "service/api_url.hpp"
#include "service/http_client.hpp"
#include "service/http_request.hpp"

namespace lumivare::service {

// The largest reply body accepted, in bytes (exactly this many pass).
inline constexpr std::size_t kMaxReplyBodyBytes = std::size_t{8} * 1024 * 1024;

struct ApiReply {
  std::uint16_t status = 0;
  // The parsed body; an empty body is null.
  nlohmann::json body;
};

// network_unavailable. The transport error's own text is dropped.
CommandError network_unavailable_error(const TransportError& error);

// Reads a reply of the HTTP client: response_too_large when its declared
// length or the bytes read exceed kMaxReplyBodyBytes, network_unavailable
// when reading fails, invalid_server_response when a non-empty body is not
// exactly one JSON value. The body bytes are wiped once parsed.
runtime::Task<Result<ApiReply>> read_api_response(HttpReply reply);

// Sends one request to the service: `path` joined to the API origin, 25 s
// (95 s for "/api/qa") for the whole exchange, Accept: application/json,
// the body as compact JSON, and the bearer token when given.
runtime::Task<Result<ApiReply>> send_api_request(HttpClient& client, const AppConfig& config, std::string method,
                                                 std::string path, std::optional<nlohmann::json> body,
                                                 std::optional<std::string_view> bearer_token);

// A send bounded in time from the moment this is made (monotonic clock),
// for best-effort notices whose outcome the caller ignores.
struct TimedApiRequest {
  std::chrono::steady_clock::time_point deadline;
  runtime::Task<Result<ApiReply>> send;
};

TimedApiRequest timed_api_request(std::chrono::seconds limit, runtime::Task<Result<ApiReply>> send);

// Runs the send until its deadline: its own result, or nothing when the
// deadline came first (the send is then abandoned).
runtime::Task<std::optional<Result<ApiReply>>> poll_timed_api_request(TimedApiRequest request);

// A JSON string value holding a copy of `text`.
nlohmann::json copy_string(std::string_view text);

// Overwrites every string inside a JSON value with zeros (the value keeps
// its shape, with empty strings). For replies and bodies that held tokens.
void wipe_json_strings(nlohmann::json& value) noexcept;

// Compact JSON text of a value, written into one buffer reserved up front
// so that no partial copy of its strings is left in freed memory.
std::string json_text_without_copies(const nlohmann::json& value);

// Zeroes a string's whole buffer and empties it.
void wipe_string(std::string& text) noexcept;

}  // namespace lumivare::service
