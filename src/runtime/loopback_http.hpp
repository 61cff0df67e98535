#pragma once
// The skeleton the program's loopback HTTP servers share (the browser
// sign-in callback and local playback): a listening socket on 127.0.0.1,
// an accept loop that turns away peers off loopback and rides over the
// errors that concern one client, a bounded reader of one request head and
// a timed write. Each server judges the head it read and writes its own
// answer.
//
// Sockets are made close-on-exec (accepted ones with accept4) rather than
// by Asio, which would leave them inheritable by a browser the opener
// starts meanwhile. The Asio socket types stay inside loopback_http.cpp.

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "base/crypto.hpp"
#include "base/unique_fd.hpp"
#include "runtime/cancellation.hpp"
#include "runtime/runtime.hpp"
#include "runtime/time.hpp"

namespace lumivare::runtime {

// The read size and the largest head, its final blank line included.
inline constexpr std::size_t kLoopbackReadBytes = 1024;
inline constexpr std::size_t kLoopbackMaxHeadBytes = 8192;

// True for a peer address on loopback: IPv4 127.0.0.0/8 or IPv6 ::1.
bool is_loopback_peer(const sockaddr_storage& peer) noexcept;

// True for the errors of accept(2) that concern one client rather than the
// listening socket, after which accepting goes on: the call was interrupted
// or found nothing, the client went away before it was taken, or its
// network failed (Linux hands a new connection's pending network errors to
// accept). Running out of descriptors or memory is not among them: the
// connection stays queued, so retrying at once would only spin.
bool is_passing_accept_error(int error) noexcept;

// A listening TCP socket on 127.0.0.1 at a port the system chose: non-
// blocking and close-on-exec.
struct LoopbackSocket {
  UniqueFd fd;
  std::uint16_t port = 0;
};

// Nothing when a step fails or the bound address is not 127.0.0.1 on a
// non-zero port. `reuse_address` sets SO_REUSEADDR before binding.
std::optional<LoopbackSocket> open_loopback_socket(int backlog, bool reuse_address) noexcept;

// How reading a request head ended.
enum class HeadRead {
  complete,   // the bytes up to and including the first CRLF CRLF, nothing after
  malformed,  // a read error, the end of the stream first, or bytes after the blank line
  too_large,  // more than kLoopbackMaxHeadBytes arrived first
  timed_out,  // the deadline passed first
  cancelled,  // the token was cancelled first
};

enum class WriteOutcome { written, failed, timed_out, cancelled };

// One accepted connection from a loopback peer; closed when dropped.
class LoopbackConnection {
 public:
  struct Impl;
  explicit LoopbackConnection(std::unique_ptr<Impl> impl) noexcept;
  LoopbackConnection(LoopbackConnection&&) noexcept;
  LoopbackConnection& operator=(LoopbackConnection&&) noexcept;
  ~LoopbackConnection();

  // Reads up to the head's blank line, kLoopbackReadBytes at a time, into
  // `head`, until `deadline`. With a token, its cancellation is looked at
  // first, then the head, then the deadline.
  Task<HeadRead> read_head(SecretBuffer& head, Clock::time_point deadline, const CancellationToken* cancel = nullptr);

  // Writes all of `bytes` within `limit`; with a token, against its
  // cancellation too, which is looked at first.
  Task<WriteOutcome> write(std::string_view bytes, Clock::duration limit, const CancellationToken* cancel = nullptr);

  // Ends both directions before the connection is closed.
  void shutdown() noexcept;
  void close() noexcept;

 private:
  std::unique_ptr<Impl> impl_;
};

// The listening socket registered with the run time; closed when dropped.
class LoopbackAcceptor {
 public:
  struct Impl;
  // Takes a listening socket (from open_loopback_socket); nothing, and the
  // socket closed, when it cannot be registered.
  static std::optional<LoopbackAcceptor> adopt(UniqueFd listening);

  explicit LoopbackAcceptor(std::unique_ptr<Impl> impl) noexcept;
  LoopbackAcceptor(LoopbackAcceptor&&) noexcept;
  LoopbackAcceptor& operator=(LoopbackAcceptor&&) noexcept;
  ~LoopbackAcceptor();

  // Waits for the next connection and accepts it close-on-exec, going on
  // past the errors is_passing_accept_error names. Nothing for a peer off
  // loopback (closed at once, without a word) or a connection that could
  // not be registered; the errno when the listening socket failed.
  Task<std::expected<std::optional<LoopbackConnection>, int>> accept();

  // No further connection reaches the port afterwards.
  void close() noexcept;

 private:
  std::unique_ptr<Impl> impl_;
};

// ---- The head's lines, for the servers' judges.

// Walks the CRLF-separated lines of a text.
struct HeadLineIterator {
  std::string_view rest;
  bool done = false;
};

// The next line, or nothing at the end. A text of n CRLFs has n + 1 lines.
std::optional<std::string_view> next_head_line(HeadLineIterator& lines);

// (name, value) split at the first ":", the value untrimmed; nothing when
// the line has no ":".
std::optional<std::pair<std::string_view, std::string_view>> split_header_line(std::string_view line);

}  // namespace lumivare::runtime
