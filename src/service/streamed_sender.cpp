/*
 * Sends a request in a loop that ends at the first 2xx reply or the first failure that may not be
 * repeated. Each pass reads the token, opens a body and builds a new request, since a send
 * consumes the request with its body and a refresh may replace the token. The exchange runs in a
 * helper that also reports whether the reply's head had come, and the loop decides from that
 * whether another send is possible. A 401 and any other failure draw on the same count of sends.
 */
#include "service/streamed_sender.hpp"

#include <memory>
#include <string>
#include <utility>

#include "core/app_state.hpp"
#include "service/api_sender.hpp"
#include "service/api_url.hpp"
#include "service/http_client.hpp"
#include "service/service_error.hpp"

namespace lumivare::service {
namespace {

bool is_success(std::uint16_t status) noexcept { return status >= 200 && status <= 299; }

// What one send came to, and whether the reply's head had arrived.
struct SendOutcome {
  // An error here means a failed transport or a reply that could not be read; a 401 or 500 whose
  // body was read is a value, and the caller sorts it by status.
  Result<StreamedReply> reply;
  bool answered = false;
};

runtime::Task<SendOutcome> send_and_read(std::shared_ptr<HttpClient> client, HttpRequest request,
                                         bool read_success_body) {
  auto reply = co_await client->send(std::move(request));
  if (!reply) co_return SendOutcome{std::unexpected(network_unavailable_error(reply.error())), false};
  // Only a 2xx body can be skipped: a failed status goes on to be read, since its body feeds
  // `map_service_error`.
  if (!read_success_body && is_success(reply->status()))
    co_return SendOutcome{StreamedReply{reply->status(), {}}, true};
  auto read = co_await read_api_response(std::move(*reply));
  if (!read) co_return SendOutcome{std::unexpected(std::move(read.error())), true};
  co_return SendOutcome{StreamedReply{read->status, std::move(read->body)}, true};
}

}  // namespace

runtime::Task<Result<StreamedReply>> send_authorized_stream(AppState& state, SessionIdentity identity,
                                                            StreamedRequest request, StreamedSendRules rules) {
  // Kept for the whole call: a later swap of the handle must not pull the
  // client out from under a transfer.
  const std::shared_ptr<HttpClient> client = state.http_client;
  // Zero or a negative count still gives one send.
  const int sends = std::max(1, rules.sends);

  for (int send = 0; send < sends; ++send) {
    if (rules.cancel.is_cancelled()) co_return fail(rules.cancelled);
    auto token = co_await current_token_for_identity(state, identity);
    if (!token) co_return std::unexpected(std::move(token.error()));
    auto body = request.open_body();
    if (!body) co_return std::unexpected(std::move(body.error()));
    auto url = resolve_api_url(state.config.apiBaseUrl, request.path);
    if (!url) co_return std::unexpected(std::move(url.error()));

    HttpRequest http(request.method, std::move(*url));
    set_bearer_auth(http, token->view());
    set_request_header(http, "Content-Type", request.content_type);
    // The length has to be taken before the body is moved into the request below.
    set_request_header(http, "Content-Length", std::to_string(body->length));
    suppress_default_header(http, "Accept");
    http.set_streamed_body(std::move(*body));
    http.set_timeout_beyond_client_limit(request.time_limit);

    // Named, not a temporary of the co_await expression (g++ 12 destroys
    // those twice).
    auto exchange = send_and_read(client, std::move(http), request.read_success_body);
    auto answered = co_await runtime::with_cancellation(rules.cancel, std::move(exchange));
    if (!answered) co_return fail(rules.cancelled);

    CommandError failure;
    if (!answered->reply) {
      failure = std::move(answered->reply.error());
      // With the head already in, the error ends the call even if `retryable` would accept it.
      if (answered->answered) co_return std::unexpected(std::move(failure));
    } else {
      StreamedReply& reply = *answered->reply;
      // With `sends` at 2, a 401 on send 0 refreshes and goes round again; on send 1 it falls
      // through and is mapped like any other failed status.
      if (reply.status == 401 && send < sends - 1) {
        // The next send reads the session's token again, whoever renewed it.
        auto renewed = co_await refresh_unless_token_changed(state, identity, *token, rules.session_changed);
        if (!renewed) co_return std::unexpected(std::move(renewed.error()));
        continue;
      }
      if (is_success(reply.status)) co_return std::move(reply);
      failure = map_service_error(reply.status, reply.body);
    }
    if (send == sends - 1 || !rules.retryable || !rules.retryable(failure)) {
      co_return std::unexpected(std::move(failure));
    }
    if (rules.wait_before) {
      auto pause = rules.wait_before(send + 1);
      if (!co_await runtime::with_cancellation(rules.cancel, std::move(pause))) co_return fail(rules.cancelled);
    }
  }
  co_return fail(rules.cancelled);  // not reached: the last send returns
}

}  // namespace lumivare::service
