#pragma once
// api_request: the web interface's one road to the service's read,
// meeting and question endpoints. The web interface names an operation of
// a closed table and passes a payload; the method and the path are always
// ours, the payload only supplies checked parameters (ids, page size,
// search text) or, for the question and the meeting dispatch, the body.
// The reply is the service's JSON as it came.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/command_error.hpp"
#include "core/command_handles.hpp"
#include "runtime/runtime.hpp"
#include "service/commands/active_questions.hpp"

namespace lumivare::service {

// The largest payload accepted, as compact JSON (exactly this many pass).
inline constexpr std::size_t kMaxApiPayloadBytes = 65'536;

// A request an operation maps to. GET requests carry no body.
struct ApiRoute {
  std::string method;
  std::string path;
  std::optional<nlohmann::json> body;
  bool is_question = false;

  friend bool operator==(const ApiRoute&, const ApiRoute&) = default;
};

// The page size of the list operations, from payload member "limit": a
// non-negative integer n gives 1 for 0, n below 100, else 100; anything
// else (absent, negative, fractional, text) gives 50.
std::string page_size(const nlohmann::json& payload);

// Payload member "id" when it is a string that reads as a UUID in one of
// the four usual spellings (hyphenated, 32 digits, braced, "urn:uuid:"),
// unchanged; otherwise invalid_id.
Result<std::string> require_item_id(const nlohmann::json& payload);

// "limit" with the page size, then "q" with the first 200 characters of
// payload member "q" when that is a string (an empty one too), form-encoded.
std::string build_list_query(std::string_view page_size, const nlohmann::json& payload);

// True unless the trimmed question is 2 to 2,000 UTF-16 code units long;
// an absent question is invalid.
bool is_invalid_question(const nlohmann::json* question);

// The request of an operation (names compared exactly), with its parameter
// checks: unsupported_operation, invalid_id, invalid_scope,
// invalid_question. The payload is an object or, for meeting_dispatch, any
// value.
Result<ApiRoute> route_api_request(std::string_view operation, const nlohmann::json& payload);

// The whole command: route, payload size, session, send (a question is
// entered in `questions` and can be cancelled through qa_cancel or
// sign-out), and the session check after the answer. `app` carries the
// session-ended notice; without one none is emitted.
runtime::Task<Result<nlohmann::json>> api_request(shell::AppHandle* app, AppState& state, ActiveQuestions& questions,
                                                  std::string operation, nlohmann::json payload);

}  // namespace lumivare::service
