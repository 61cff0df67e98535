/*
 * Carries one API request from path and JSON body to a status and parsed JSON reply.
 * send_api_request resolves the URL first, builds the request, awaits the client and passes the
 * reply to read_api_response, which collects the body under a size cap and parses it once
 * complete. Failures on that path come back as Result errors. Text and JSON strings that may hold
 * tokens are zeroed once copied onward. A separate pair races a send against a deadline fixed
 * beforehand.
 */
#include "service/api_sender.hpp"

#include <utility>

#include "base/errors.hpp"
#include "base/json_writer.hpp"
#include "base/pass_on.hpp"
#include "base/strict_json.hpp"
#include "runtime/select.hpp"
#include "runtime/time.hpp"
#include "service/service_errors.hpp"

namespace lumivare::service {
namespace {

// An upper bound of the compact text of a value, so that the writer's
// buffer is reserved once and never reallocated: a reallocation would leave
// a copy of a token behind in freed memory.
std::size_t json_text_bound(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::string:
      // Every byte escapes to at most six ("\u001f"); U+FFFD replacing
      // an ill-formed byte takes three.
      return 2 + 6 * value.get_ref<const std::string&>().size();
    case nlohmann::json::value_t::object: {
      // Two for the braces; each member adds two quotes, a colon and a comma besides its key and
      // value. {"a":"xy"} gives 2 + (2 + 6 + 2 + 14) = 26 for 10 actual characters.
      std::size_t bound = 2;
      for (const auto& member : value.items())
        bound += 2 + 6 * member.key().size() + 2 + json_text_bound(member.value());
      return bound;
    }
    case nlohmann::json::value_t::array: {
      std::size_t bound = 2;
      for (const auto& element : value) bound += 1 + json_text_bound(element);
      return bound;
    }
    // Numbers, booleans and null get a flat allowance; a 64-bit integer needs at most 20
    // characters.
    default:
      return 32;
  }
}

}  // namespace

std::string json_text_without_copies(const nlohmann::json& value) {
  JsonWriter writer(json_text_bound(value));
  writer.write_value(value);
  return writer.take();
}

CommandError network_unavailable_error(const TransportError& /*error*/) {
  return new_command_error(lumivare::errors::network_unavailable);
}

runtime::Task<Result<ApiReply>> read_api_response(HttpReply reply) {
  const std::uint16_t status = reply.status();
  // Refuses early on the declared length; the loop below still counts, since a reply may declare
  // none.
  if (const auto declared = reply.content_length(); declared && *declared > kMaxReplyBodyBytes) {
    co_return fail(errors::response_too_large);
  }
  // The body may carry tokens (sign-in and refresh replies): it lives in a
  // wiped buffer until it is parsed.
  SecretBuffer body;
  for (;;) {
    auto frame = co_await reply.next_frame();
    if (!frame) co_return std::unexpected(network_unavailable_error(frame.error()));
    if (!*frame) break;
    const std::string_view bytes = (*frame)->view();
    // Subtracting keeps the check free of overflow, as body never exceeds the limit. With 8388600
    // bytes held, a frame of 8 passes and one of 9 fails.
    if (bytes.size() > kMaxReplyBodyBytes - body.size()) co_return fail(errors::response_too_large);
    body.append(bytes);
  }
  if (body.empty()) co_return ApiReply{status, nlohmann::json(nullptr)};
  auto parsed = parse_strict_json(body.view());
  if (!parsed) co_return fail(errors::invalid_server_response);
  co_return ApiReply{status, std::move(*parsed)};
}

// The client and config are references and the token is a view, so the caller keeps all three
// alive until the task ends.
runtime::Task<Result<ApiReply>> send_api_request(HttpClient& client, const AppConfig& config, std::string method,
                                                 std::string path, std::optional<nlohmann::json> body,
                                                 std::optional<std::string_view> bearer_token) {
  auto url = resolve_api_url(config.apiBaseUrl, path);
  if (!url) co_return pass_on(url);

  HttpRequest request(std::move(method), std::move(*url));
  // Chosen from the path as given, by exact match: "/api/qa" with a query appended gets the
  // shorter limit.
  request.set_timeout(api_request_timeout(path));
  set_request_header(request, "Accept", "application/json");
  if (body) {
    std::string text = json_text_without_copies(*body);
    request.set_body(SecretBuffer(text));
    wipe_string(text);
    wipe_json_strings(*body);
    if (!request.has_header("Content-Type")) set_request_header(request, "Content-Type", "application/json");
  }
  if (bearer_token) set_bearer_auth(request, *bearer_token);

  auto reply = co_await client.send(std::move(request));
  if (!reply) co_return std::unexpected(network_unavailable_error(reply.error()));
  co_return co_await read_api_response(std::move(*reply));
}

TimedApiRequest timed_api_request(std::chrono::seconds limit, runtime::Task<Result<ApiReply>> send) {
  return TimedApiRequest{std::chrono::steady_clock::now() + limit, std::move(send)};
}

// An empty optional means only that the deadline won; a send that failed in time comes back as a
// Result holding its error.
runtime::Task<std::optional<Result<ApiReply>>> poll_timed_api_request(TimedApiRequest request) {
  // The send comes first: when both are ready at once, its result wins.
  auto selected = co_await runtime::select(std::move(request.send), runtime::sleep_until(request.deadline));
  if (selected.index() == 1) co_return std::nullopt;
  co_return std::optional<Result<ApiReply>>(std::move(std::get<0>(selected)));
}

nlohmann::json copy_string(std::string_view text) { return nlohmann::json(std::string(text)); }

void wipe_string(std::string& text) noexcept {
  // Covers the capacity, not just the size, because a string that shrank still holds old bytes
  // past its end.
  wipe(text.data(), text.capacity());
  text.clear();
}

void wipe_json_strings(nlohmann::json& value) noexcept {
  switch (value.type()) {
    case nlohmann::json::value_t::string:
      wipe_string(value.get_ref<std::string&>());
      break;
    case nlohmann::json::value_t::object:
      // Only member values are wiped; keys keep their text.
      for (auto& member : value.items()) wipe_json_strings(member.value());
      break;
    case nlohmann::json::value_t::array:
      for (auto& element : value) wipe_json_strings(element);
      break;
    default:
      break;
  }
}

}  // namespace lumivare::service
