#pragma once
// The libcurl driver behind the HTTP client: one transfer per request and
// the client's multi handle, run from Asio. Internal to the HTTP client;
// only its own source files include this header.
//
// All libcurl calls of one client happen on the client's strand: the multi
// handle is not thread-safe. libcurl tells us which sockets to watch and
// when to call it back (socket and timer callbacks); Asio waits for those
// sockets and timers and hands control back on the strand. A transfer's
// reply state (status, headers, body bytes not yet read) is shared with the
// task that reads the reply and sits behind the transfer's own mutex.
//
// Body bytes are buffered up to a small limit and the transfer is paused
// beyond it, so a reply that is not being read never makes the client hold
// more than that limit (plus libcurl's one read buffer).

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "base/crypto.hpp"
#include "service/detail/curl_handles.hpp"
#include "service/http_client.hpp"

namespace lumivare::service::detail {

namespace asio = boost::asio;
using error_code = boost::system::error_code;

// Above this many unread body bytes the transfer is paused until the
// reader catches up.
inline constexpr std::size_t kPauseThreshold = std::size_t{256} * 1024;

// A guard against a socket that stays ready while libcurl does not consume
// it: at most this many readiness checks in a row before the socket is
// left to the event loop alone.
inline constexpr int kMaxReadinessChecks = 64;

inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

inline std::string_view trim_http_whitespace(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

enum class WaitFor { headers, frame };

// A suspended reader, resumed on its own executor.
using Resume = std::move_only_function<void(error_code)>;

struct ClientCore;

struct Transfer : std::enable_shared_from_this<Transfer> {
  Transfer(std::shared_ptr<ClientCore> owner, HttpRequest built, const asio::any_io_executor& strand_executor)
      : core(std::move(owner)), request(std::move(built)), deadline(strand_executor) {}

  // Strand only: the handles and the request whose buffers libcurl reads.
  std::shared_ptr<ClientCore> core;
  HttpRequest request;
  CurlEasy easy;
  CurlHeaderList header_list;
  asio::steady_timer deadline;
  bool in_multi = false;
  // Bytes of a streamed body handed to libcurl so far.
  std::uint64_t body_bytes_read = 0;
  // Sending waits for the streamed body's source to have bytes ready.
  bool sending_paused = false;

  // Shared with the reader; guarded by `mutex`, which is never held while
  // calling into libcurl.
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> reply_headers;
  std::uint16_t status = 0;
  bool headers_done = false;
  SecretBuffer pending;
  bool paused = false;
  bool finished = false;
  bool abandoned = false;
  std::optional<TransportError> failure;
  std::optional<Resume> waiter;
  WaitFor waiting_for = WaitFor::headers;
  std::uint64_t wait_id = 0;

  bool ready_locked(WaitFor what) const noexcept {
    if (finished) return true;
    return what == WaitFor::headers ? headers_done : !pending.empty();
  }

  // Called with `mutex` held after any change: hands the waiter back to be
  // completed once its condition holds.
  std::optional<Resume> take_ready_waiter_locked() {
    if (!waiter || !ready_locked(waiting_for)) return std::nullopt;
    auto handler = std::move(waiter);
    waiter.reset();
    return handler;
  }

  void finish_locked(std::optional<TransportError> error) {
    if (finished) return;
    finished = true;
    if (error) failure = std::move(error);
    if (!failure && !headers_done) failure = TransportError{"the reply ended before its headers"};
  }

  std::optional<std::uint64_t> content_length_locked() const;
};

// One socket that libcurl asked us to watch. Asio waits on a duplicate of
// libcurl's descriptor, never on libcurl's own: libcurl closes some of its
// descriptors (the resolver's) before it tells us to stop watching them, and
// a wait registered on a closed number could hit whatever reuses it. The
// duplicate also tells when libcurl's number has come to name another socket.
struct SocketWatch {
  // Throws when the descriptor cannot be duplicated or registered.
  SocketWatch(const asio::any_io_executor& strand_executor, curl_socket_t fd, std::uint64_t serial);
  SocketWatch(const SocketWatch&) = delete;
  SocketWatch& operator=(const SocketWatch&) = delete;
  ~SocketWatch();

  static std::pair<dev_t, ino_t> file_identity(int fd) noexcept;
  // True while libcurl's number still names the socket this watch waits on.
  bool watches(curl_socket_t fd) const noexcept { return file_identity(fd) == identity; }

  asio::posix::stream_descriptor descriptor;
  std::uint64_t id;
  std::pair<dev_t, ino_t> identity{};
  int wanted = 0;
  bool read_pending = false;
  bool write_pending = false;
  int readiness_checks = 0;
};

struct ClientCore : std::enable_shared_from_this<ClientCore> {
  explicit ClientCore(HttpClientSettings client_settings)
      : settings(std::move(client_settings)), strand(asio::make_strand(runtime::executor())), timer(strand) {}

  ~ClientCore() { close_multi(); }

  bool open_multi();
  void close_multi() noexcept;

  void start(const std::shared_ptr<Transfer>& transfer);
  void abandon(const std::shared_ptr<Transfer>& transfer);
  void resume(const std::shared_ptr<Transfer>& transfer);
  void resume_sending(const std::shared_ptr<Transfer>& transfer);
  void shut_down();

  void drive(curl_socket_t socket, int events);
  void collect_finished();
  void finish(Transfer& transfer, std::optional<TransportError> error);

  void watch_socket(curl_socket_t socket, int what);
  void forget_socket(curl_socket_t socket) noexcept;
  void arm(curl_socket_t socket, SocketWatch& watch);
  void on_ready(curl_socket_t socket, std::uint64_t id, int event, const error_code& ec);
  void check_readiness(curl_socket_t socket, SocketWatch& watch);
  void set_timer(long timeout_ms);

  HttpClientSettings settings;
  asio::strand<asio::any_io_executor> strand;
  // Strand only from here on.
  CurlMulti multi;
  asio::steady_timer timer;
  std::unordered_map<curl_socket_t, std::unique_ptr<SocketWatch>> sockets;
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> running;
  std::uint64_t next_watch_id = 0;
  bool closed = false;
};

// Resuming always posts, so a reader never runs inside a libcurl callback
// or under a transfer's mutex.
template <class Handler>
Resume make_resume(Handler handler) {
  auto work = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
  return [handler = std::move(handler), work = std::move(work)](error_code ec) mutable {
    asio::post(work, [handler = std::move(handler), ec]() mutable { std::move(handler)(ec); });
  };
}

inline void complete(std::optional<Resume> resume, error_code ec) {
  if (resume) (*resume)(ec);
}

// Builds the libcurl handle of a transfer; the problem, when there is one.
std::optional<std::string> configure(Transfer& transfer, const HttpClientSettings& settings);

// Initialises libcurl once per process; the problem, when there is one.
std::optional<std::string> initialise_library_once();

}  // namespace lumivare::service::detail
