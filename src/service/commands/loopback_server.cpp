// The loopback callback server's sockets. Sockets are made with
// SOCK_CLOEXEC (and accepted with accept4) rather than by Asio, which would
// leave them inheritable by the browser the opener starts meanwhile.

#include "service/commands/loopback_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/errors.hpp"
#include "base/unique_fd.hpp"
#include "runtime/select.hpp"
#include "runtime/time.hpp"

namespace lumivare::service {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct LoopbackListener::Impl {
  tcp::acceptor acceptor;
  std::uint16_t port;
};

LoopbackListener::LoopbackListener(std::unique_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}
LoopbackListener::LoopbackListener(LoopbackListener&&) noexcept = default;
LoopbackListener& LoopbackListener::operator=(LoopbackListener&&) noexcept = default;
LoopbackListener::~LoopbackListener() { close(); }

std::uint16_t LoopbackListener::port() const noexcept { return impl_ ? impl_->port : 0; }

void LoopbackListener::close() noexcept {
  if (!impl_) return;
  boost::system::error_code ignored;
  impl_->acceptor.close(ignored);
}

namespace {

constexpr auto kOnTheWay = asio::as_tuple(asio::use_awaitable);
constexpr int kBacklog = 8;

enum class HeadRead { complete, refused };

// An accepted connection; none for a peer that was turned away.
struct Accepted {
  std::optional<UniqueFd> connection;
};

// Waits for a connection and accepts it close-on-exec. A failure of the
// wait or of accept4 (other than a connection that went away before it
// was taken) ends the server.
runtime::Task<Result<Accepted>> accept_connection(tcp::acceptor& acceptor) {
  for (;;) {
    auto [error] = co_await acceptor.async_wait(tcp::acceptor::wait_read, kOnTheWay);
    if (error) co_return fail(lumivare::errors::oauth_loopback_unavailable);
    sockaddr_storage peer{};
    socklen_t length = sizeof(peer);
    const int fd =
        ::accept4(acceptor.native_handle(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) continue;
      co_return fail(lumivare::errors::oauth_loopback_unavailable);
    }
    UniqueFd connection(fd);
    // Anyone else is closed at once, without a word.
    if (!is_loopback_peer(peer)) co_return Accepted{};
    co_return Accepted{std::move(connection)};
  }
}

// Reads until the head's blank line, 1024 bytes at a time, into `head`.
runtime::Task<HeadRead> read_head(tcp::socket& socket, SecretBuffer& head) {
  std::array<char, kLoopbackReadBytes> chunk{};
  struct WipeChunk {
    std::array<char, kLoopbackReadBytes>& bytes;
    ~WipeChunk() { wipe(bytes.data(), bytes.size()); }
  } wipe_chunk{chunk};
  for (;;) {
    chunk.fill(0);
    auto [error, count] = co_await socket.async_read_some(asio::buffer(chunk), kOnTheWay);
    if (error || count == 0) co_return HeadRead::refused;
    if (count > kLoopbackMaxHeadBytes - head.size()) co_return HeadRead::refused;
    head.append(std::string_view(chunk.data(), count));
    const std::size_t blank = head.view().find("\r\n\r\n");
    if (blank == std::string_view::npos) continue;
    co_return blank + 4 == head.size() ? HeadRead::complete : HeadRead::refused;
  }
}

runtime::Task<void> write_response(tcp::socket& socket, const std::string& response) {
  // A failed write only means the page is not delivered.
  (void)co_await asio::async_write(socket, asio::buffer(response), kOnTheWay);
}

// One connection: read, judge, answer, close. Nothing when the request was
// refused; the token's cancellation ends the server with oauth_cancelled.
struct Served {
  bool cancelled = false;
  std::optional<SecretBuffer> proof;
};

runtime::Task<Served> serve_connection(UniqueFd connection, std::uint16_t port, const std::string& expected_id,
                                       const runtime::CancellationToken& token, const LoopbackLimits& limits) {
  const auto read_deadline = runtime::Clock::now() + limits.read_timeout;
  tcp::socket socket(co_await asio::this_coro::executor);
  boost::system::error_code assigned;
  // The descriptor changes hands only once the socket has taken it: a
  // failed assign leaves it with us, to be closed.
  socket.assign(tcp::v4(), connection.get(), assigned);
  if (assigned) co_return Served{};
  (void)connection.release();

  SecretBuffer head;
  auto read = co_await runtime::select(token.cancelled(), read_head(socket, head), runtime::sleep_until(read_deadline));
  if (read.index() == 0) co_return Served{.cancelled = true, .proof = std::nullopt};

  // A head that did not arrive complete in time is refused like a bad one.
  std::optional<SecretBuffer> proof;
  if (read.index() == 1 && std::get<1>(read) == HeadRead::complete) {
    if (auto judged = judge_callback_head(head.view(), port, expected_id)) proof = std::move(*judged);
  }
  head.clear();
  const bool accepted = proof.has_value();

  const std::string response = callback_response(accepted);
  auto written = co_await runtime::select(token.cancelled(), write_response(socket, response),
                                          runtime::sleep_for(limits.write_timeout));
  boost::system::error_code ignored;
  socket.close(ignored);
  if (written.index() == 0 || token.is_cancelled()) co_return Served{.cancelled = true, .proof = std::nullopt};
  if (accepted) co_return Served{.cancelled = false, .proof = std::move(proof)};
  co_return Served{};
}

runtime::Task<Result<SecretBuffer>> serve_connections(tcp::acceptor& acceptor, std::uint16_t port,
                                                      const std::string& expected_id,
                                                      const runtime::CancellationToken& token,
                                                      const LoopbackLimits& limits) {
  std::size_t accepted = 0;
  for (;;) {
    if (accepted == limits.max_connections) co_return fail(lumivare::errors::oauth_loopback_unavailable);
    ++accepted;
    auto next = co_await runtime::select(token.cancelled(), accept_connection(acceptor));
    if (next.index() == 0) co_return fail(lumivare::errors::oauth_cancelled);
    auto& arrival = std::get<1>(next);
    if (!arrival) co_return std::unexpected(std::move(arrival.error()));
    if (!arrival->connection) continue;
    auto served = co_await serve_connection(std::move(*arrival->connection), port, expected_id, token, limits);
    if (served.cancelled) co_return fail(lumivare::errors::oauth_cancelled);
    if (served.proof) co_return std::move(*served.proof);
  }
}

}  // namespace

bool is_loopback_peer(const sockaddr_storage& peer) noexcept {
  if (peer.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(peer);
    return (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
  }
  if (peer.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(peer);
    return IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr);
  }
  return false;
}

std::optional<std::uint16_t> listen_on_loopback(int fd, int backlog) noexcept {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, backlog) != 0) {
    return std::nullopt;
  }
  sockaddr_in bound{};
  socklen_t length = sizeof(bound);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0 || bound.sin_family != AF_INET ||
      ntohl(bound.sin_addr.s_addr) != INADDR_LOOPBACK || bound.sin_port == 0) {
    return std::nullopt;
  }
  return ntohs(bound.sin_port);
}

Result<LoopbackListener> bind_loopback_listener() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return fail(lumivare::errors::oauth_loopback_unavailable);
  const auto port = listen_on_loopback(fd.get(), kBacklog);
  if (!port) return fail(lumivare::errors::oauth_loopback_unavailable);
  auto impl =
      std::make_unique<LoopbackListener::Impl>(LoopbackListener::Impl{tcp::acceptor(runtime::executor()), *port});
  boost::system::error_code assigned;
  impl->acceptor.assign(tcp::v4(), fd.get(), assigned);
  if (assigned) return fail(lumivare::errors::oauth_loopback_unavailable);
  (void)fd.release();
  return LoopbackListener(std::move(impl));
}

runtime::Task<Result<SecretBuffer>> serve_oauth_loopback(LoopbackListener listener, std::uint16_t port,
                                                         std::string expected_id, runtime::CancellationToken token,
                                                         LoopbackLimits limits) {
  const auto deadline = runtime::Clock::now() + limits.lifetime;
  // The connections first: a result ready together with the deadline wins.
  auto outcome = co_await runtime::select(serve_connections(listener.impl().acceptor, port, expected_id, token, limits),
                                          runtime::sleep_until(deadline));
  listener.close();
  if (outcome.index() == 1) co_return fail(lumivare::errors::oauth_expired);
  co_return std::move(std::get<0>(outcome));
}

}  // namespace lumivare::service
