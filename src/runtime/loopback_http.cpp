#include "runtime/loopback_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "runtime/select.hpp"

namespace lumivare::runtime {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {
// Makes an awaited operation return its error code as a value, so a peer that hangs up is an
// ordinary result here and not an exception.
constexpr auto kOnTheWay = asio::as_tuple(asio::use_awaitable);
}  // namespace

struct LoopbackConnection::Impl {
  tcp::socket socket;
};

struct LoopbackAcceptor::Impl {
  tcp::acceptor acceptor;
};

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

bool is_passing_accept_error(int error) noexcept {
  switch (error) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // Where the two names share one value, a second label would be a duplicate case and would not
    // compile.
    case EWOULDBLOCK:
#endif
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

std::optional<LoopbackSocket> open_loopback_socket(int backlog, bool reuse_address) noexcept {
  // Owned from the start, so each early return below closes the descriptor.
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return std::nullopt;
  const int reuse = 1;
  if (reuse_address && ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse)) != 0) {
    return std::nullopt;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which is why getsockname must be asked for the number
  // afterwards.
  address.sin_port = 0;
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(fd.get(), backlog) != 0) {
    return std::nullopt;
  }
  sockaddr_in bound{};
  socklen_t length = sizeof(bound);
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0 || bound.sin_family != AF_INET ||
      ntohl(bound.sin_addr.s_addr) != INADDR_LOOPBACK || bound.sin_port == 0) {
    return std::nullopt;
  }
  return LoopbackSocket{std::move(fd), ntohs(bound.sin_port)};
}

// ---- The connection.

LoopbackConnection::LoopbackConnection(std::unique_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}
LoopbackConnection::LoopbackConnection(LoopbackConnection&&) noexcept = default;
LoopbackConnection& LoopbackConnection::operator=(LoopbackConnection&&) noexcept = default;
// A moved-from connection has no Impl, and close() returns at once for it.
LoopbackConnection::~LoopbackConnection() { close(); }

void LoopbackConnection::shutdown() noexcept {
  if (!impl_) return;
  // The overload that takes an error code does not throw, which this noexcept function relies on;
  // a peer that has already gone makes shutdown fail harmlessly.
  boost::system::error_code ignored;
  impl_->socket.shutdown(tcp::socket::shutdown_both, ignored);
}

void LoopbackConnection::close() noexcept {
  if (!impl_) return;
  boost::system::error_code ignored;
  impl_->socket.close(ignored);
}

namespace {

// `head` must not hold more than kLoopbackMaxHeadBytes on entry, because the room left is an
// unsigned subtraction. Both references must outlive the coroutine.
Task<HeadRead> read_until_blank_line(tcp::socket& socket, SecretBuffer& head) {
  std::array<char, kLoopbackReadBytes> chunk{};
  // The head may carry a secret (a sign-in proof, a playback token).
  struct WipeChunk {
    std::array<char, kLoopbackReadBytes>& bytes;
    ~WipeChunk() { wipe(bytes.data(), bytes.size()); }
  } wipe_chunk{chunk};
  for (;;) {
    chunk.fill(0);
    auto [error, count] = co_await socket.async_read_some(asio::buffer(chunk), kOnTheWay);
    if (error || count == 0) co_return HeadRead::malformed;
    // Checked before appending, so `head` never grows past the limit: with 8000 bytes held, a read
    // of 192 fits and one of 193 is too large.
    if (count > kLoopbackMaxHeadBytes - head.size()) co_return HeadRead::too_large;
    head.append(std::string_view(chunk.data(), count));
    // Searches the whole head and not just the new chunk, since the four bytes may be split
    // between two reads.
    const std::size_t blank = head.view().find("\r\n\r\n");
    if (blank == std::string_view::npos) continue;
    // For "GET / HTTP/1.1" and its blank line, `blank` is 14 and the size 18, so the head is
    // complete; one byte more, such as the start of a body, makes it malformed.
    co_return blank + 4 == head.size() ? HeadRead::complete : HeadRead::malformed;
  }
}

Task<bool> write_all(tcp::socket& socket, std::string_view bytes) {
  auto [error, written] = co_await asio::async_write(socket, asio::buffer(bytes.data(), bytes.size()), kOnTheWay);
  co_return !error && written == bytes.size();
}

}  // namespace

// After any outcome other than complete, `head` may still hold the part that had arrived.
Task<HeadRead> LoopbackConnection::read_head(SecretBuffer& head, Clock::time_point deadline,
                                             const CancellationToken* cancel) {
  if (cancel) {
    auto raced =
        co_await select(cancel->cancelled(), read_until_blank_line(impl_->socket, head), sleep_until(deadline));
    if (raced.index() == 0) co_return HeadRead::cancelled;
    if (raced.index() == 2) co_return HeadRead::timed_out;
    co_return std::get<1>(raced);
  }
  // Without a token the race has one entry fewer, so the indexes shift down: 0 is the head and 1
  // the deadline.
  auto raced = co_await select(read_until_blank_line(impl_->socket, head), sleep_until(deadline));
  if (raced.index() == 1) co_return HeadRead::timed_out;
  co_return std::get<0>(raced);
}

// The caller must keep `bytes` alive until this ends, as only a view is held. After a timeout, a
// cancellation or a failure, part of them may already have been sent.
Task<WriteOutcome> LoopbackConnection::write(std::string_view bytes, Clock::duration limit,
                                             const CancellationToken* cancel) {
  const auto outcome = [](bool written) { return written ? WriteOutcome::written : WriteOutcome::failed; };
  if (cancel) {
    auto raced = co_await select(cancel->cancelled(), write_all(impl_->socket, bytes), sleep_for(limit));
    if (raced.index() == 0) co_return WriteOutcome::cancelled;
    if (raced.index() == 2) co_return WriteOutcome::timed_out;
    co_return outcome(std::get<1>(raced));
  }
  auto raced = co_await select(write_all(impl_->socket, bytes), sleep_for(limit));
  if (raced.index() == 1) co_return WriteOutcome::timed_out;
  co_return outcome(std::get<0>(raced));
}

// ---- The acceptor.

std::optional<LoopbackAcceptor> LoopbackAcceptor::adopt(UniqueFd listening) {
  auto impl = std::make_unique<Impl>(Impl{tcp::acceptor(executor())});
  boost::system::error_code assigned;
  // The protocol given here must match the descriptor's family, which is IPv4 for a socket from
  // open_loopback_socket.
  impl->acceptor.assign(tcp::v4(), listening.get(), assigned);
  // The descriptor changes hands only once the acceptor has taken it: a
  // failed assign leaves it with us, to be closed.
  if (assigned) return std::nullopt;
  (void)listening.release();
  return LoopbackAcceptor(std::move(impl));
}

LoopbackAcceptor::LoopbackAcceptor(std::unique_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}
LoopbackAcceptor::LoopbackAcceptor(LoopbackAcceptor&&) noexcept = default;
LoopbackAcceptor& LoopbackAcceptor::operator=(LoopbackAcceptor&&) noexcept = default;
LoopbackAcceptor::~LoopbackAcceptor() { close(); }

Task<std::expected<std::optional<LoopbackConnection>, int>> LoopbackAcceptor::accept() {
  using Accepted = std::optional<LoopbackConnection>;
  for (;;) {
    // Waits for readiness only and leaves the accepting to accept4 below, which can set the flags
    // and report the peer in one call.
    auto [error] = co_await impl_->acceptor.async_wait(tcp::acceptor::wait_read, kOnTheWay);
    // Whatever ended the wait, closing the acceptor included, is reported as EBADF.
    if (error) co_return std::unexpected(EBADF);
    sockaddr_storage peer{};
    socklen_t length = sizeof(peer);
    const int fd = ::accept4(impl_->acceptor.native_handle(), reinterpret_cast<sockaddr*>(&peer), &length,
                             SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      // Saved at once, before another call can overwrite errno.
      const int failure = errno;
      // Goes back to waiting for readiness, so a connection that vanished in between does not
      // cause a busy loop.
      if (is_passing_accept_error(failure)) continue;
      co_return std::unexpected(failure);
    }
    UniqueFd connection(fd);
    // An empty value, not an error, tells the caller to go on accepting; `connection` closes the
    // descriptor on the way out.
    if (!is_loopback_peer(peer)) co_return Accepted();
    auto impl = std::make_unique<LoopbackConnection::Impl>(
        LoopbackConnection::Impl{tcp::socket(impl_->acceptor.get_executor())});
    boost::system::error_code assigned;
    impl->socket.assign(tcp::v4(), connection.get(), assigned);
    if (assigned) co_return Accepted();
    (void)connection.release();
    co_return Accepted(LoopbackConnection(std::move(impl)));
  }
}

void LoopbackAcceptor::close() noexcept {
  if (!impl_) return;
  boost::system::error_code ignored;
  impl_->acceptor.close(ignored);
}

// ---- The head's lines.

std::optional<std::string_view> next_head_line(HeadLineIterator& lines) {
  // "a", CRLF, "b" gives "a" then "b"; "a", CRLF gives "a" then an empty line. The `done` flag
  // tells that last empty line from the end. The lines point into the text, which must outlive
  // them.
  if (lines.done) return std::nullopt;
  const std::size_t end = lines.rest.find("\r\n");
  if (end == std::string_view::npos) {
    lines.done = true;
    return lines.rest;
  }
  const std::string_view line = lines.rest.substr(0, end);
  lines.rest.remove_prefix(end + 2);
  return line;
}

std::optional<std::pair<std::string_view, std::string_view>> split_header_line(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  // "Host: a:1" gives "Host" and " a:1": later colons stay in the value, and a line that starts
  // with a colon gives an empty name.
  return std::pair{line.substr(0, colon), line.substr(colon + 1)};
}

}  // namespace lumivare::runtime
