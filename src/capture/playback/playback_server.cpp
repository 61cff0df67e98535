#include "capture/playback/playback_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/errors.hpp"
#include "base/guarded.hpp"
#include "base/unique_fd.hpp"
#include "capture/audio/playback_audio.hpp"
#include "capture/playback/playback_http.hpp"
#include "capture/store/capture_files.hpp"
#include "core/app_state.hpp"
#include "runtime/async_semaphore.hpp"
#include "runtime/select.hpp"
#include "runtime/time.hpp"
#include "service/commands/loopback_server.hpp"

namespace lumivare::capture {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr auto kOnTheWay = asio::as_tuple(asio::use_awaitable);
constexpr int kBacklog = 128;

}  // namespace

bool is_passing_accept_error(int error) noexcept {
  switch (error) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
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

namespace {

enum class HeadRead { complete, bad, too_large };

runtime::Task<HeadRead> read_head(tcp::socket& socket, std::string& head) {
  std::array<char, service::kLoopbackReadBytes> chunk{};
  for (;;) {
    auto [error, count] = co_await socket.async_read_some(asio::buffer(chunk), kOnTheWay);
    if (error || count == 0) co_return HeadRead::bad;
    head.append(chunk.data(), count);
    if (head.size() > service::kLoopbackMaxHeadBytes) co_return HeadRead::too_large;
    const std::size_t blank = head.find("\r\n\r\n");
    if (blank == std::string::npos) continue;
    co_return blank + 4 == head.size() ? HeadRead::complete : HeadRead::bad;
  }
}

runtime::Task<bool> write_all(tcp::socket& socket, const char* data, std::size_t size) {
  auto [error, written] = co_await asio::async_write(socket, asio::buffer(data, size), kOnTheWay);
  co_return !error && written == size;
}

// with_playback_timeout: the write, against the time limit and (when given)
// the grant's cancellation. False when the write did not complete.
runtime::Task<bool> with_playback_timeout(tcp::socket& socket, const std::string& bytes,
                                          const std::optional<runtime::CancellationToken>& cancel,
                                          std::chrono::nanoseconds limit) {
  if (cancel) {
    auto raced = co_await runtime::select(cancel->cancelled(), write_all(socket, bytes.data(), bytes.size()),
                                          runtime::sleep_for(limit));
    co_return raced.index() == 1 && std::get<1>(raced);
  }
  auto raced = co_await runtime::select(write_all(socket, bytes.data(), bytes.size()), runtime::sleep_for(limit));
  co_return raced.index() == 0 && std::get<0>(raced);
}

std::string empty_headers() { return "Content-Length: 0\r\n"; }

// A request's grant, looked up under account_lock and checked against the
// session: the grant's copy and the audio path, or nothing (404).
struct GrantedAudio {
  PlaybackGrant grant;
  std::filesystem::path audio;
};

runtime::Task<std::optional<GrantedAudio>> look_up_grant(std::shared_ptr<AppState> state, PlaybackState& playback,
                                                         const std::string& token, const PlaybackLimits& limits) {
  auto account = co_await state->account_lock.lock();
  std::optional<PlaybackGrant> copy;
  if (auto held = playback.playback_grants.lock()) {
    if (auto found = (**held).find(token); found != (**held).end()) {
      found->second.lastUsedAt = limits.clock();
      copy = found->second;
    }
  }
  if (!copy) co_return std::nullopt;
  auto session = check_playback_session(*state);
  if (!session || !*session) co_return std::nullopt;
  const CaptureOwner owner = playback_owner(state->config.apiBaseUrl, **session);
  if (!playback_grant_matches(*copy, owner, **session, limits.clock())) co_return std::nullopt;
  const std::shared_ptr<CaptureStore> store = state->captures;
  auto resolve = [store, owner, id = copy->recordingId]() { return resolve_playback_audio(*store, owner, id); };
  auto audio = co_await runtime::run_blocking(std::move(resolve));
  if (!audio) co_return std::nullopt;
  co_return GrantedAudio{std::move(*copy), std::move(*audio)};
}

struct OpenedAudio {
  UniqueFd file;
  std::uint64_t size = 0;
};

Result<OpenedAudio> open_audio(const std::filesystem::path& path) {
  std::uint64_t size = 0;
  auto file = open_regular_file(path, O_RDONLY, size);
  if (!file) return std::unexpected(std::move(file.error()));
  return OpenedAudio{std::move(*file), size};
}

// One block at `offset`: the bytes read (0 at the end of the file), or
// nothing on a read error.
std::optional<std::size_t> read_block(int fd, std::vector<char>& block, std::uint64_t offset, std::size_t count) {
  for (;;) {
    const ssize_t got = ::pread(fd, block.data(), count, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::nullopt;
  }
}

runtime::Task<void> serve_request(tcp::socket& socket, std::shared_ptr<AppState> state, PlaybackState& playback,
                                  std::uint16_t port, const PlaybackLimits& limits,
                                  const runtime::Clock::time_point head_deadline) {
  const auto refuse = [&](int code) -> runtime::Task<void> {
    (void)co_await with_playback_timeout(socket, write_playback_status(code, std::nullopt, empty_headers()),
                                         std::nullopt, limits.write_timeout);
  };

  // 1. The head, within its deadline.
  std::string head;
  auto read = co_await runtime::select(read_head(socket, head), runtime::sleep_until(head_deadline));
  if (read.index() == 1) co_return co_await refuse(408);
  if (std::get<0>(read) == HeadRead::too_large) co_return co_await refuse(431);
  if (std::get<0>(read) == HeadRead::bad) co_return co_await refuse(400);

  // 2. to 6. The request line and headers.
  auto request = judge_playback_head(head, port);
  if (!request) co_return co_await refuse(request.error());
  const std::optional<std::string_view> origin =
      request->origin ? std::optional<std::string_view>(*request->origin) : std::nullopt;

  // 7. The grant, the session and the recording.
  auto granted = co_await look_up_grant(state, playback, request->token, limits);
  if (!granted) {
    (void)co_await with_playback_timeout(socket, write_playback_status(404, origin, empty_headers()), std::nullopt,
                                         limits.write_timeout);
    co_return;
  }
  const PlaybackGrant& grant = granted->grant;
  const std::optional<runtime::CancellationToken> cancel = grant.cancel;

  // 8. Still valid just before the file is opened; otherwise no answer.
  if (!playback_grant_still_valid(*state, grant, limits.clock())) co_return;
  auto open = [path = granted->audio]() { return open_audio(path); };
  auto opened = co_await runtime::run_blocking(std::move(open));
  if (!opened) co_return;
  const std::uint64_t size = opened->size;

  // 9. and 10. The range and the head.
  const PlaybackRange range = request->method == PlaybackMethod::head
                                  ? PlaybackRange{.start = 0, .length = size, .kind = RangeKind::whole}
                                  : parse_playback_range(request->range, size);
  if (range.kind == RangeKind::unsatisfiable) {
    (void)co_await with_playback_timeout(
        socket,
        write_playback_status(416, origin, fmt::format("Content-Length: 0\r\nContent-Range: bytes */{}\r\n", size)),
        cancel, limits.write_timeout);
    co_return;
  }
  std::string headers =
      fmt::format("Content-Type: audio/wav\r\nAccept-Ranges: bytes\r\nContent-Length: {}\r\n", range.length);
  if (range.kind == RangeKind::part) {
    headers += fmt::format("Content-Range: bytes {}-{}/{}\r\n", range.start, range.start + range.length - 1, size);
  }
  const int code = range.kind == RangeKind::part ? 206 : 200;
  if (!co_await with_playback_timeout(socket, write_playback_status(code, origin, headers), cancel,
                                      limits.write_timeout)) {
    co_return;
  }
  if (request->method == PlaybackMethod::head) co_return;

  // 11. The body, block by block, each checked against the grant first.
  auto file = std::make_shared<OpenedAudio>(std::move(*opened));
  auto block = std::make_shared<std::vector<char>>(limits.block_bytes);
  std::uint64_t offset = range.start;
  std::uint64_t left = range.length;
  while (left > 0) {
    if (!playback_grant_still_valid(*state, grant, limits.clock())) co_return;
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(left, limits.block_bytes));
    auto read_next = [file, block, offset, count]() { return read_block(file->file.get(), *block, offset, count); };
    auto got = co_await runtime::run_blocking(std::move(read_next));
    if (grant.cancel.is_cancelled() || !got || *got == 0) co_return;
    if (!co_await with_playback_timeout(socket, std::string(block->data(), *got), cancel, limits.write_timeout)) {
      co_return;
    }
    offset += *got;
    left -= *got;
  }
}

runtime::Task<void> run_playback_connection(UniqueFd connection, runtime::SemaphorePermit permit,
                                            std::shared_ptr<AppState> state, std::shared_ptr<PlaybackState> playback,
                                            std::uint16_t port, PlaybackLimits limits) {
  const auto head_deadline = runtime::Clock::now() + limits.head_timeout;
  tcp::socket socket(co_await asio::this_coro::executor);
  boost::system::error_code assigned;
  socket.assign(tcp::v4(), connection.get(), assigned);
  if (assigned) co_return;
  (void)connection.release();
  co_await serve_request(socket, std::move(state), *playback, port, limits, head_deadline);
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
  permit.release();
}

// Accepts close-on-exec; nothing for a peer that is not on loopback (closed
// at once), an error for a failure of the listening socket.
runtime::Task<std::expected<std::optional<UniqueFd>, int>> accept_connection(tcp::acceptor& acceptor) {
  for (;;) {
    auto [error] = co_await acceptor.async_wait(tcp::acceptor::wait_read, kOnTheWay);
    if (error) co_return std::unexpected(EBADF);
    sockaddr_storage peer{};
    socklen_t length = sizeof(peer);
    const int fd =
        ::accept4(acceptor.native_handle(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (is_passing_accept_error(errno)) continue;
      co_return std::unexpected(errno);
    }
    UniqueFd connection(fd);
    if (!service::is_loopback_peer(peer)) co_return std::optional<UniqueFd>();
    co_return std::optional<UniqueFd>(std::move(connection));
  }
}

runtime::Task<void> run_playback_listener(std::shared_ptr<tcp::acceptor> acceptor, std::shared_ptr<AppState> state,
                                          std::shared_ptr<PlaybackState> playback, std::uint16_t port,
                                          PlaybackLimits limits) {
  for (;;) {
    runtime::SemaphorePermit permit = co_await playback->playback_permits.acquire();
    auto accepted = co_await accept_connection(*acceptor);
    if (!accepted) break;
    if (!*accepted) continue;
    runtime::spawn(run_playback_connection(std::move(**accepted), std::move(permit), state, playback, port, limits));
  }
  playback->playback_port.store(0);
  boost::system::error_code ignored;
  acceptor->close(ignored);
}

}  // namespace

Result<void> start_playback_server(std::shared_ptr<AppState> state, std::shared_ptr<PlaybackState> playback,
                                   PlaybackLimits limits) {
  const auto failure = [] { return fail(errors::native_state_unavailable); };
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return failure();
  const int reuse = 1;
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse)) != 0) return failure();
  const auto port = service::listen_on_loopback(fd.get(), kBacklog);
  if (!port) return failure();
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) return failure();
  std::uint16_t expected = 0;
  if (!playback->playback_port.compare_exchange_strong(expected, *port)) return failure();
  auto acceptor = std::make_shared<tcp::acceptor>(runtime::executor());
  boost::system::error_code assigned;
  acceptor->assign(tcp::v4(), fd.get(), assigned);
  if (assigned) {
    playback->playback_port.store(0);
    return failure();
  }
  (void)fd.release();
  runtime::spawn(
      run_playback_listener(std::move(acceptor), std::move(state), std::move(playback), *port, std::move(limits)));
  return {};
}

}  // namespace lumivare::capture
