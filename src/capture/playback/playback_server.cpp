/*
 * Serves recordings over HTTP on a loopback port. Starting opens the socket, claims the port and
 * spawns a listener, which takes a connection permit, accepts, and spawns a task that answers one
 * request and closes. A request passes from its head to the grant lookup to the file, whose bytes
 * go out block by block. The grant is checked again before each block, so removing it stops a
 * running transfer. File work goes through run_blocking, and writes carry a time limit.
 */
#include "capture/playback/playback_server.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/errors.hpp"
#include "base/guarded.hpp"
#include "base/pass_on.hpp"
#include "base/unique_fd.hpp"
#include "capture/audio/playback_audio.hpp"
#include "capture/playback/playback_http.hpp"
#include "capture/store/capture_files.hpp"
#include "core/app_state.hpp"
#include "runtime/async_semaphore.hpp"
#include "runtime/loopback_http.hpp"
#include "runtime/select.hpp"
#include "runtime/time.hpp"

namespace lumivare::capture {
namespace {

// While four connections are being served, further ones wait in the kernel's queue, whose
// requested length this is.
constexpr int kBacklog = 128;

// with_playback_timeout: the write, against the time limit and (when given)
// the grant's cancellation. False when the write did not complete.
runtime::Task<bool> with_playback_timeout(runtime::LoopbackConnection& connection, const std::string& bytes,
                                          const std::optional<runtime::CancellationToken>& cancel,
                                          std::chrono::nanoseconds limit) {
  // Points into the caller's optional, which must live until the write has finished; null means
  // the write cannot be cancelled.
  const runtime::CancellationToken* token = cancel ? &*cancel : nullptr;
  co_return co_await connection.write(bytes, limit, token) == runtime::WriteOutcome::written;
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
  // This turn is held until the function returns, across the blocking lookup too, so others that
  // need it wait that long.
  auto account = co_await lock_auth_mutex(*state);
  std::optional<PlaybackGrant> copy = playback.use_grant(token, limits.clock);
  if (!copy) co_return std::nullopt;
  auto session = check_playback_session(*state);
  // A busy session lock counts as a refusal here, whereas the later checks of a granted transfer
  // let it pass.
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
  // open_regular_file fills in `size`, which then governs the range and the announced length for
  // the whole answer, even if the file changes later.
  auto file = open_regular_file(path, O_RDONLY, size);
  if (!file) return pass_on(file);
  return OpenedAudio{std::move(*file), size};
}

// One block at `offset`: the bytes read (0 at the end of the file), or
// nothing on a read error.
std::optional<std::size_t> read_block(int fd, std::vector<char>& block, std::uint64_t offset, std::size_t count) {
  for (;;) {
    // pread takes the offset explicitly and leaves the file position alone. `block` must hold at
    // least `count` bytes, and a short read is returned as it is.
    const ssize_t got = ::pread(fd, block.data(), count, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::nullopt;
  }
}

runtime::Task<void> serve_request(runtime::LoopbackConnection& connection, std::shared_ptr<AppState> state,
                                  PlaybackState& playback, std::uint16_t port, const PlaybackLimits& limits,
                                  const runtime::Clock::time_point head_deadline) {
  // Answers refusals up to the judging of the head, and sends no CORS headers because no Origin
  // has been accepted by then.
  const auto refuse = [&](int code) -> runtime::Task<void> {
    (void)co_await with_playback_timeout(connection, write_playback_status(code, std::nullopt, empty_headers()),
                                         std::nullopt, limits.write_timeout);
  };

  // The head, within its deadline.
  SecretBuffer head;
  const runtime::HeadRead read = co_await connection.read_head(head, head_deadline);
  if (read == runtime::HeadRead::timed_out) co_return co_await refuse(408);
  if (read == runtime::HeadRead::too_large) co_return co_await refuse(431);
  if (read != runtime::HeadRead::complete) co_return co_await refuse(400);

  // The request line and headers.
  auto request = judge_playback_head(head.view(), port);
  if (!request) co_return co_await refuse(request.error());
  const std::optional<std::string_view> origin =
      request->origin ? std::optional<std::string_view>(*request->origin) : std::nullopt;

  // The grant, the session and the recording.
  auto granted = co_await look_up_grant(state, playback, request->token, limits);
  // One 404 covers an unknown token, a busy or missing session, a mismatch and an unresolved
  // recording, so the answer does not tell which it was.
  if (!granted) {
    (void)co_await with_playback_timeout(connection, write_playback_status(404, origin, empty_headers()), std::nullopt,
                                         limits.write_timeout);
    co_return;
  }
  const PlaybackGrant& grant = granted->grant;
  const std::optional<runtime::CancellationToken> cancel = grant.cancel;

  // Still valid just before the file is opened; otherwise no answer.
  if (!playback_grant_still_valid(*state, grant, limits.clock())) co_return;
  auto open = [path = granted->audio]() { return open_audio(path); };
  auto opened = co_await runtime::run_blocking(std::move(open));
  if (!opened) co_return;
  const std::uint64_t size = opened->size;

  // The range and the head.
  const PlaybackRange range = request->method == PlaybackMethod::head
                                  ? PlaybackRange{.start = 0, .length = size, .kind = RangeKind::whole}
                                  : parse_playback_range(request->range, size);
  if (range.kind == RangeKind::unsatisfiable) {
    (void)co_await with_playback_timeout(
        connection,
        write_playback_status(416, origin, fmt::format("Content-Length: 0\r\nContent-Range: bytes */{}\r\n", size)),
        cancel, limits.write_timeout);
    co_return;
  }
  std::string headers =
      fmt::format("Content-Type: audio/wav\r\nAccept-Ranges: bytes\r\nContent-Length: {}\r\n", range.length);
  if (range.kind == RangeKind::part) {
    // The last position is inclusive: start 200 and length 100 of 1000 bytes give "200-299/1000".
    headers += fmt::format("Content-Range: bytes {}-{}/{}\r\n", range.start, range.start + range.length - 1, size);
  }
  const int code = range.kind == RangeKind::part ? 206 : 200;
  if (!co_await with_playback_timeout(connection, write_playback_status(code, origin, headers), cancel,
                                      limits.write_timeout)) {
    co_return;
  }
  // A HEAD answer announces the full length with status 200, whatever Range was sent, and ends
  // here without a body.
  if (request->method == PlaybackMethod::head) co_return;

  // The body, block by block, each checked against the grant first.
  auto file = std::make_shared<OpenedAudio>(std::move(*opened));
  // Shared with the read closures so that descriptor and buffer last as long as a read that uses
  // them. One buffer is enough, as each read is awaited before the next starts.
  auto block = std::make_shared<std::vector<char>>(limits.block_bytes);
  std::uint64_t offset = range.start;
  std::uint64_t left = range.length;
  while (left > 0) {
    if (!playback_grant_still_valid(*state, grant, limits.clock())) co_return;
    // The minimum is taken in 64 bits before narrowing. With 65,536-byte blocks and full reads,
    // 100,000 bytes go out as 65,536 and 34,464.
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(left, limits.block_bytes));
    auto read_next = [file, block, offset, count]() { return read_block(file->file.get(), *block, offset, count); };
    auto got = co_await runtime::run_blocking(std::move(read_next));
    // The grant may have been removed during the read, so its token is checked before the bytes
    // are sent. Zero bytes means the file is now shorter than announced; the connection then
    // closes before Content-Length is reached.
    if (grant.cancel.is_cancelled() || !got || *got == 0) co_return;
    if (!co_await with_playback_timeout(connection, std::string(block->data(), *got), cancel, limits.write_timeout)) {
      co_return;
    }
    // Advances by what was read, not by what was asked for: after 600 of 1000 bytes the next read
    // starts 600 further on, with no gap.
    offset += *got;
    left -= *got;
  }
}

runtime::Task<void> run_playback_connection(runtime::LoopbackConnection connection, runtime::SemaphorePermit permit,
                                            std::shared_ptr<AppState> state, std::shared_ptr<PlaybackState> playback,
                                            std::uint16_t port, PlaybackLimits limits) {
  const auto head_deadline = runtime::Clock::now() + limits.head_timeout;
  co_await serve_request(connection, std::move(state), *playback, port, limits, head_deadline);
  connection.shutdown();
  connection.close();
  // Given back after the close, so the listener does not accept a replacement while this
  // connection is still open.
  permit.release();
}

runtime::Task<void> run_playback_listener(std::shared_ptr<runtime::LoopbackAcceptor> acceptor,
                                          std::shared_ptr<AppState> state, std::shared_ptr<PlaybackState> playback,
                                          std::uint16_t port, PlaybackLimits limits) {
  for (;;) {
    runtime::SemaphorePermit permit = co_await playback->take_connection_permit();
    auto accepted = co_await acceptor->accept();
    if (!accepted) break;
    // An accept that succeeds without a connection does not end the listener: the loop starts over
    // and takes a permit again. An error, tested above, does end it.
    if (!*accepted) continue;
    runtime::spawn(run_playback_connection(std::move(**accepted), std::move(permit), state, playback, port, limits));
  }
  // Clears the port before the socket closes, after which a later start can claim one again.
  playback->release_port();
  acceptor->close();
}

}  // namespace

Result<void> start_playback_server(std::shared_ptr<AppState> state, std::shared_ptr<PlaybackState> playback,
                                   PlaybackLimits limits) {
  const auto failure = [] { return fail(errors::native_state_unavailable); };
  auto socket = runtime::open_loopback_socket(kBacklog, /*reuse_address=*/true);
  if (!socket) return failure();
  const std::uint16_t port = socket->port;
  // Fails while another server's port is set, so a second start does not run beside the first.
  if (!playback->claim_port(port)) return failure();
  auto acceptor = runtime::LoopbackAcceptor::adopt(std::move(socket->fd));
  if (!acceptor) {
    // Undoes the claim; otherwise port() would name a server that is not running, and later starts
    // would fail.
    playback->release_port();
    return failure();
  }
  runtime::spawn(run_playback_listener(std::make_shared<runtime::LoopbackAcceptor>(std::move(*acceptor)),
                                       std::move(state), std::move(playback), port, std::move(limits)));
  return {};
}

}  // namespace lumivare::capture
