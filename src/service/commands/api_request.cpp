/*
 * Turns an operation name and a JSON payload into one service request, sends it for the signed-in
 * session and hands back the reply. api_request drives the steps in order: route, payload size,
 * session, send, session check, so an unknown operation or a bad id fails before the session is
 * touched. A question goes through ask_question instead, which races the answer against a token
 * kept in ActiveQuestions. The session lock is held only in short scopes, so the identity the
 * request was sent for is compared with the session slot again afterwards.
 */
#include "service/commands/api_request.hpp"

#include <array>
#include <cstddef>
#include <utility>

#include "base/crypto.hpp"
#include "base/errors.hpp"
#include "base/form_encoding.hpp"
#include "base/json_members.hpp"
#include "base/pass_on.hpp"
#include "base/text.hpp"
#include "core/app_state.hpp"
#include "runtime/cancellation.hpp"
#include "runtime/select.hpp"
#include "service/commands/session_end.hpp"
#include "service/session_access.hpp"

namespace lumivare::service {
namespace {

constexpr ErrorText unsupported_operation{"unsupported_operation",
                                          "This action is not supported by this application version."};
constexpr ErrorText invalid_question{"invalid_question",
                                     "Choose one source scope and enter a question between 2 and 2,000 characters."};
constexpr ErrorText invalid_scope{"invalid_scope", "Choose a valid source scope."};
// Two texts share the code invalid_id: this one for an id that is absent or not a string, the next
// for a string that is not a UUID.
constexpr ErrorText invalid_id_missing{"invalid_id", "Choose an item to continue."};
constexpr ErrorText invalid_id_malformed{"invalid_id", "This item identifier is invalid."};
constexpr ErrorText request_too_large{"request_too_large", "This request is too large."};
constexpr ErrorText request_id_required{"request_id_required", "This question could not be started."};
constexpr ErrorText request_id_invalid{"request_id_invalid", "This question could not be started."};
constexpr ErrorText question_active{"question_active", "This question is already being processed."};
constexpr ErrorText question_cancelled{
    "question_cancelled",
    "The local response was cancelled. The server may still finish this question; check conversation history before "
    "retrying."};

constexpr std::size_t kMaxSearchCharacters = 200;
// Both question limits count UTF-16 code units of the trimmed text, while the search limit above
// counts characters.
constexpr std::size_t kMinQuestionUnits = 2;
constexpr std::size_t kMaxQuestionUnits = 2000;

// The member of an object payload, or null when absent (or not an object).
const nlohmann::json* member(const nlohmann::json& payload, std::string_view name) {
  if (!payload.is_object()) return nullptr;
  const auto found = payload.find(name);
  return found == payload.end() ? nullptr : &*found;
}

ApiRoute get(std::string path) { return ApiRoute{"GET", std::move(path), std::nullopt, false}; }

// The id enters the path without further encoding, which relies on require_item_id letting only
// UUID spellings through. The suffix follows the id, as in "/stop" for meeting_stop.
Result<ApiRoute> item_route(std::string_view prefix, const nlohmann::json& payload, std::string_view suffix = {}) {
  auto id = require_item_id(payload);
  if (!id) return pass_on(id);
  return get(std::string(prefix) + *id + std::string(suffix));
}

Result<ApiRoute> qa_sessions_route(const nlohmann::json& payload) {
  std::string query;
  append_form_parameter(query, "limit", page_size(payload));
  // Without a scope the list covers the workspace and needs no id; the other three words each
  // require one.
  const std::string word = json_string_member(payload, "scope").value_or("workspace");
  if (word == "workspace") {
    append_form_parameter(query, "workspace", "true");
  } else if (word == "project" || word == "document" || word == "recording") {
    auto id = require_item_id(payload);
    if (!id) return pass_on(id);
    // The parameter name is built from the scope word, so "project" becomes projectId. Only the
    // three words tested above can reach this line.
    append_form_parameter(query, word + "Id", *id);
  } else {
    return fail(invalid_scope);
  }
  return get("/api/qa/sessions?" + query);
}

Result<ApiRoute> question_route(const nlohmann::json& payload) {
  int scopes = 0;
  // Exactly one scope must be named. A payload with projectId and workspace true counts 2 and is
  // refused; one with workspace false and no id counts 0 and is refused too.
  for (const std::string_view name : {"projectId", "recordingId", "documentId"}) {
    if (json_string_at(payload, name) != nullptr) ++scopes;
  }
  if (const nlohmann::json* workspace = member(payload, "workspace");
      workspace != nullptr && workspace->is_boolean() && workspace->get<bool>()) {
    ++scopes;
  }
  if (scopes != 1) return fail(invalid_question);
  const nlohmann::json* question = member(payload, "question");
  // This also refuses a null pointer and a value that is not text, which the dereference and
  // get_ref below depend on.
  if (is_invalid_question(question)) return fail(invalid_question);

  // The changes are made on a copy because ask_question still reads requestId from the payload
  // itself. That id only serves the local cancel and is not sent; the other members go out as they
  // came.
  nlohmann::json body = payload;
  body.erase("requestId");
  body["question"] = std::string(trim_unicode_whitespace(question->get_ref<const std::string&>()));
  return ApiRoute{"POST", "/api/qa", std::move(body), true};
}

// The payload as compact JSON must fit the cap; a payload that cannot be
// written at all (ill-formed UTF-8) is refused the same way.
Result<void> check_payload_size(const nlohmann::json& payload) {
  try {
    // dump without an indent writes the compact form, and size counts its bytes: 65,536 pass,
    // 65,537 are refused.
    if (payload.dump().size() > kMaxApiPayloadBytes) return fail(request_too_large);
  } catch (...) {
    return fail(request_too_large);
  }
  return {};
}

// One random bit; false when the random source fails.
bool coin_flip() {
  std::array<std::byte, 1> bit{};
  return random_bytes(bit) && (std::to_integer<unsigned>(bit[0]) & 1U) != 0;
}

// The answer, or nothing when `token` was cancelled first. Which of the two
// is looked at first when both are ready is drawn at random, so neither is
// preferred.
runtime::Task<std::optional<Result<nlohmann::json>>> answer_unless_cancelled(
    runtime::CancellationToken token, runtime::Task<Result<nlohmann::json>> request) {
  auto cancelled = token.cancelled();
  if (coin_flip()) {
    auto selected = co_await runtime::select(std::move(cancelled), std::move(request));
    // The index follows the argument order, so cancellation is 0 here and 1 in the mirrored call
    // below.
    if (selected.index() == 0) co_return std::nullopt;
    co_return std::move(std::get<1>(selected));
  }
  auto selected = co_await runtime::select(std::move(request), std::move(cancelled));
  if (selected.index() == 1) co_return std::nullopt;
  co_return std::move(std::get<0>(selected));
}

// The question's own road: entered in the active questions for as long as
// it waits, so that qa_cancel and sign-out can abandon the wait. When the
// entry cannot be removed, `skip_check` is set and the command ends with
// that failure, without the session check.
runtime::Task<Result<nlohmann::json>> ask_question(AppState& state, ActiveQuestions& questions,
                                                   const SessionIdentity& identity, const nlohmann::json& payload,
                                                   ApiRoute route, bool& skip_check) {
  const std::string* request_id = json_string_at(payload, "requestId");
  if (request_id == nullptr) co_return fail(request_id_required);
  // The map compares this text exactly, so a cancel has to use the same spelling of the UUID as
  // the question did.
  const std::string key = *request_id;
  if (!is_uuid_text(key)) co_return fail(request_id_invalid);

  runtime::CancellationToken token;
  auto added = questions.add(key, token);
  if (!added) co_return pass_on(added);
  // Returns without a remove: the entry belongs to the question that is already waiting, and
  // taking it out would leave that one beyond the reach of a cancel.
  if (!*added) co_return fail(question_active);

  auto request = authorized_api_request(state, identity, route.method, route.path, std::move(route.body));
  auto answered = co_await answer_unless_cancelled(token, std::move(request));
  // The result starts as cancelled and keeps that value when no answer came back, which means the
  // token fired first.
  Result<nlohmann::json> result = fail(question_cancelled);
  if (answered) result = std::move(*answered);

  // Reached after an answer, a failed request and a cancellation alike, so the id becomes free
  // again. After cancel_all there is nothing left to erase, which still counts as success.
  if (auto removed = questions.remove(key); !removed) {
    skip_check = true;
    co_return pass_on(removed);
  }
  co_return result;
}

}  // namespace

// Examples: 0 gives "1", 30 gives "30", 250 gives "100", and both -5 and 2.5 give "50".
std::string page_size(const nlohmann::json& payload) {
  const nlohmann::json* limit = member(payload, "limit");
  std::uint64_t n = 0;
  // The unsigned test has to come first, because is_number_integer is true for unsigned values as
  // well. Read as a signed number, a limit above the int64 maximum would turn negative and give 50
  // instead of 100.
  if (limit != nullptr && limit->is_number_unsigned()) {
    n = limit->get<std::uint64_t>();
  } else if (limit != nullptr && limit->is_number_integer() && limit->get<std::int64_t>() >= 0) {
    n = static_cast<std::uint64_t>(limit->get<std::int64_t>());
  } else {
    return "50";
  }
  if (n == 0) return "1";
  return std::to_string(n < 100 ? n : 100);
}

Result<std::string> require_item_id(const nlohmann::json& payload) {
  const std::string* id = json_string_at(payload, "id");
  if (id == nullptr) return fail(invalid_id_missing);
  std::string text = *id;
  if (!is_uuid_text(text)) return fail(invalid_id_malformed);
  return text;
}

std::string build_list_query(std::string_view page_size, const nlohmann::json& payload) {
  std::string query;
  append_form_parameter(query, "limit", page_size);
  if (const std::string* search = json_string_at(payload, "q"); search != nullptr) {
    // A search text that is too long is cut, not refused.
    append_form_parameter(query, "q", first_characters(*search, kMaxSearchCharacters));
  }
  return query;
}

bool is_invalid_question(const nlohmann::json* question) {
  if (question == nullptr || !question->is_string()) return true;
  // Trimming comes before counting, so blanks around a single letter do not make it long enough.
  // One emoji outside the Basic Multilingual Plane is two units and passes.
  const std::size_t units = utf16_length(trim_unicode_whitespace(question->get_ref<const std::string&>()));
  return units < kMinQuestionUnits || units > kMaxQuestionUnits;
}

// Works from its arguments alone, without a lock, the session or the network. An operation that no
// line matches falls through to unsupported_operation, so a new endpoint needs its own line here.
Result<ApiRoute> route_api_request(std::string_view operation, const nlohmann::json& payload) {
  if (operation == "qa_ask") return question_route(payload);
  if (operation == "project") return item_route("/api/projects/", payload);
  if (operation == "projects") return get("/api/projects?" + build_list_query(page_size(payload), payload));
  if (operation == "document") return item_route("/api/documents/", payload);
  if (operation == "documents") return get("/api/documents?" + build_list_query(page_size(payload), payload));
  if (operation == "recording") return item_route("/api/recordings/", payload);
  if (operation == "recordings") return get("/api/recordings?" + build_list_query(page_size(payload), payload));
  if (operation == "qa_session") return item_route("/api/qa/sessions/", payload);
  if (operation == "qa_sessions") return qa_sessions_route(payload);
  if (operation == "workspaces") return get("/api/auth/desktop/workspaces");
  if (operation == "meeting_session") return item_route("/api/meeting-sessions/", payload);
  if (operation == "meeting_sessions") return get("/api/meeting-sessions?limit=" + page_size(payload));
  if (operation == "meeting_stop") {
    // Built as a GET for the sake of the id check, then turned into a POST whose body is an empty
    // object.
    auto route = item_route("/api/meeting-sessions/", payload, "/stop");
    if (!route) return route;
    route->method = "POST";
    route->body = nlohmann::json::object();
    return route;
  }
  // The payload goes out unchanged as the body; api_request has already replaced a null one with
  // an empty object.
  if (operation == "meeting_dispatch") return ApiRoute{"POST", "/api/meeting-bots/dispatch", payload, false};
  if (operation == "upcoming_meetings") return get("/api/meetings/upcoming");
  if (operation == "meeting_capabilities") return get("/api/meeting-bots/capabilities");
  return fail(unsupported_operation);
}

runtime::Task<Result<nlohmann::json>> api_request(shell::AppHandle* app, AppState& state, ActiveQuestions& questions,
                                                  std::string operation, nlohmann::json payload) {
  if (payload.is_null()) payload = nlohmann::json::object();

  auto route = route_api_request(operation, payload);
  if (!route) co_return pass_on(route);
  // Measures the payload as it came, not the routed body, so a question's requestId counts towards
  // the cap. Routing errors take precedence over this one.
  if (auto sized = check_payload_size(payload); !sized) co_return pass_on(sized);

  auto identity = co_await require_session(state);
  if (!identity) {
    // require_session can fail while a session is still there, so the slot is looked at again and
    // the end is announced only when it is empty. The guard is gone before the announcement.
    bool signed_out = false;
    {
      auto guard = co_await lock_session(state);
      signed_out = !guard->session.has_value();
    }
    if (signed_out) announce_session_ended(app, state);
    co_return pass_on(identity);
  }

  Result<nlohmann::json> result;
  if (route->is_question) {
    bool skip_check = false;
    result = co_await ask_question(state, questions, *identity, payload, std::move(*route), skip_check);
    // The active questions could not be updated, so that failure is returned as it is, ahead of
    // the session checks below.
    if (skip_check) co_return result;
  } else {
    result = co_await authorized_api_request(state, *identity, route->method, route->path, std::move(route->body));
  }

  // Whatever the request gave, it is only handed on while the account it
  // was sent for is still the one signed in.
  bool signed_out = false;
  {
    auto guard = co_await lock_session(state);
    signed_out = !guard->session.has_value();
  }
  // An empty slot overrides whatever the request gave, a successful answer and an error alike.
  if (signed_out) {
    announce_session_ended(app, state);
    co_return fail(errors::signed_out_expired);
  }
  {
    // The lock was released in between, so the slot may have been emptied or refilled since and is
    // tested for both. A difference in either id is enough to withhold the reply.
    auto guard = co_await lock_session(state);
    if (!guard->session || guard->session->sessionId != identity->sessionId ||
        guard->session->accountId != identity->accountId) {
      co_return fail(errors::session_changed_response);
    }
  }
  co_return result;
}

}  // namespace lumivare::service
