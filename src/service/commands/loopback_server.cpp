// The loopback callback server: one connection at a time, on the shared
// loopback skeleton.

#include "service/commands/loopback_server.hpp"

#include <utility>

#include "base/errors.hpp"
#include "runtime/select.hpp"
#include "runtime/time.hpp"

namespace lumivare::service {

namespace {

constexpr int kBacklog = 8;

// One connection: read, judge, answer, close. Nothing when the request was
// refused; the token's cancellation ends the server with oauth_cancelled.
struct Served {
  bool cancelled = false;
  std::optional<SecretBuffer> proof;
};

runtime::Task<Served> serve_connection(runtime::LoopbackConnection connection, std::uint16_t port,
                                       const std::string& expected_id, const runtime::CancellationToken& token,
                                       const LoopbackLimits& limits) {
  const auto read_deadline = runtime::Clock::now() + limits.read_timeout;
  SecretBuffer head;
  const runtime::HeadRead read = co_await connection.read_head(head, read_deadline, &token);
  if (read == runtime::HeadRead::cancelled) co_return Served{.cancelled = true, .proof = std::nullopt};

  // A head that did not arrive complete in time is refused like a bad one.
  std::optional<SecretBuffer> proof;
  if (read == runtime::HeadRead::complete) {
    if (auto judged = judge_callback_head(head.view(), port, expected_id)) proof = std::move(*judged);
  }
  head.clear();
  const bool accepted = proof.has_value();

  // A failed write only means the page is not delivered.
  const std::string response = callback_response(accepted);
  const runtime::WriteOutcome written = co_await connection.write(response, limits.write_timeout, &token);
  connection.close();
  if (written == runtime::WriteOutcome::cancelled || token.is_cancelled()) {
    co_return Served{.cancelled = true, .proof = std::nullopt};
  }
  if (accepted) co_return Served{.cancelled = false, .proof = std::move(proof)};
  co_return Served{};
}

runtime::Task<Result<SecretBuffer>> serve_connections(runtime::LoopbackAcceptor& acceptor, std::uint16_t port,
                                                      const std::string& expected_id,
                                                      const runtime::CancellationToken& token,
                                                      const LoopbackLimits& limits) {
  std::size_t accepted = 0;
  for (;;) {
    if (accepted == limits.max_connections) co_return fail(lumivare::errors::oauth_loopback_unavailable);
    ++accepted;
    // Accept failures other than one client's end the server.
    auto next = co_await runtime::select(token.cancelled(), acceptor.accept());
    if (next.index() == 0) co_return fail(lumivare::errors::oauth_cancelled);
    auto& arrival = std::get<1>(next);
    if (!arrival) co_return fail(lumivare::errors::oauth_loopback_unavailable);
    // A peer off loopback was closed at once; it still counts.
    if (!*arrival) continue;
    auto served = co_await serve_connection(std::move(**arrival), port, expected_id, token, limits);
    if (served.cancelled) co_return fail(lumivare::errors::oauth_cancelled);
    if (served.proof) co_return std::move(*served.proof);
  }
}

}  // namespace

Result<LoopbackListener> bind_loopback_listener() {
  auto socket = runtime::open_loopback_socket(kBacklog, /*reuse_address=*/false);
  if (!socket) return fail(lumivare::errors::oauth_loopback_unavailable);
  auto acceptor = runtime::LoopbackAcceptor::adopt(std::move(socket->fd));
  if (!acceptor) return fail(lumivare::errors::oauth_loopback_unavailable);
  return LoopbackListener(std::move(*acceptor), socket->port);
}

runtime::Task<Result<SecretBuffer>> serve_oauth_loopback(LoopbackListener listener, std::uint16_t port,
                                                         std::string expected_id, runtime::CancellationToken token,
                                                         LoopbackLimits limits) {
  const auto deadline = runtime::Clock::now() + limits.lifetime;
  // The connections first: a result ready together with the deadline wins.
  auto outcome = co_await runtime::select(serve_connections(listener.acceptor(), port, expected_id, token, limits),
                                          runtime::sleep_until(deadline));
  listener.close();
  if (outcome.index() == 1) co_return fail(lumivare::errors::oauth_expired);
  co_return std::move(std::get<0>(outcome));
}

}  // namespace lumivare::service
