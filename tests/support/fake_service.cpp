// The fake service's server: plain Asio over an OpenSSL stream, one
// coroutine per connection, on a thread of its own.

#include "support/fake_service.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/strict_json.hpp"
#include "support/fake_websocket.hpp"

namespace lumivare::testing {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using TlsStream = asio::ssl::stream<tcp::socket>;
// Completion token that hands errors back as the first tuple element instead of throwing, so each
// await below is followed by a check of its error code.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

constexpr std::size_t kMaxHeadBytes = std::size_t{64} * 1024;

// The four-iterator form of std::equal makes texts of different length unequal. The casts are
// needed because std::tolower is undefined for negative char values.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

std::string_view reason_phrase(std::uint16_t status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 409:
      return "Conflict";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    // A status without an entry still gets a word, so a script may answer with other codes.
    default:
      return "Status";
  }
}

// Returns a view into the caller's text, which must outlive it. A text of blanks alone becomes
// empty.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// Parses a request head (request line and headers, CRLF line ends).
std::optional<RecordedRequest> parse_head(std::string_view head) {
  RecordedRequest request;
  std::size_t line_end = head.find("\r\n");
  if (line_end == std::string_view::npos) return std::nullopt;
  const std::string_view request_line = head.substr(0, line_end);
  const std::size_t first_space = request_line.find(' ');
  const std::size_t last_space = request_line.rfind(' ');
  // One space alone is not enough: the target is what lies between the first and the last space.
  if (first_space == std::string_view::npos || last_space == first_space) return std::nullopt;
  request.method = std::string(request_line.substr(0, first_space));
  request.target = std::string(request_line.substr(first_space + 1, last_space - first_space - 1));
  // "GET /a?x=1 HTTP/1.1" gives target "/a?x=1", path "/a" and query "x=1". Without a question
  // mark the position is npos, so the path is the whole target and the query stays as it was.
  const std::size_t question = request.target.find('?');
  request.path = request.target.substr(0, question);
  if (question != std::string::npos) request.query = request.target.substr(question + 1);
  std::size_t position = line_end + 2;
  while (position < head.size()) {
    line_end = head.find("\r\n", position);
    if (line_end == std::string_view::npos) line_end = head.size();
    const std::string_view line = head.substr(position, line_end - position);
    position = line_end + 2;
    if (line.empty()) break;
    const std::size_t colon = line.find(':');
    // One header line without a colon rejects the whole head, and `serve` then closes the
    // connection without a reply.
    if (colon == std::string_view::npos) return std::nullopt;
    // Names keep the case they arrived in and repeated headers stay separate entries in order of
    // arrival, which `header_count` relies on.
    request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
  }
  return request;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  // The first match wins when a header is repeated.
  for (const auto& [key, value] : headers) {
    if (equal_ignoring_case(key, name)) return value;
  }
  return std::nullopt;
}

std::size_t RecordedRequest::header_count(std::string_view name) const {
  return static_cast<std::size_t>(std::count_if(
      headers.begin(), headers.end(), [&](const auto& entry) { return equal_ignoring_case(entry.first, name); }));
}

nlohmann::json RecordedRequest::json_body() const {
  auto parsed = parse_strict_json(body);
  // A body that does not parse gives a discarded value, which differs from the null that a body of
  // `null` gives.
  return parsed ? std::move(*parsed) : nlohmann::json(nlohmann::json::value_t::discarded);
}

// The server's coroutines poll the gate on a timer, so opening it takes effect within about 5 ms
// and nothing has to be notified.
void Gate::open() {
  std::lock_guard lock(mutex_);
  open_ = true;
}

bool Gate::is_open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

// Sets no length header: `write_response` adds the framing headers, and a second one here would
// contradict them.
FakeResponse FakeResponse::json(std::uint16_t status, const nlohmann::json& body) {
  FakeResponse response;
  response.status = status;
  response.body = body.dump();
  response.headers.emplace_back("Content-Type", "application/json");
  return response;
}

FakeResponse FakeResponse::text(std::uint16_t status, std::string body, std::string content_type) {
  FakeResponse response;
  response.status = status;
  response.body = std::move(body);
  response.headers.emplace_back("Content-Type", std::move(content_type));
  return response;
}

// The server's side of the service. The server thread runs `io`, where `accept_loop` starts one
// `serve` coroutine per connection; the test's thread changes the scripts and reads the log
// through the FakeService methods. The coroutines and the thread use this object by plain pointer
// or reference, so the thread must be joined before it is destroyed.
struct FakeService::State : std::enable_shared_from_this<State> {
  State() : tls(asio::ssl::context::tls_server), acceptor(io) {}

  TempDir folder;
  TestCertificates certificates;
  asio::io_context io;
  asio::ssl::context tls;
  // Declared after `io`, which it is constructed with.
  tcp::acceptor acceptor;
  std::uint16_t port = 0;
  std::thread thread;

  // Guards everything below; the server thread and the test share it.
  mutable std::mutex mutex;
  // Notified when a request is logged or an exchange is abandoned; the wait_for methods sleep on
  // it.
  mutable std::condition_variable changed;
  // Keyed by method and path; the query takes no part in the match.
  std::map<std::pair<std::string, std::string>, FakeHandler> routes;
  std::map<std::pair<std::string, std::string>, FakeService::StalledBody> stalled_bodies;
  bool keep_bodies = true;
  std::map<std::string, std::shared_ptr<FakeWebSocket>> websockets;
  std::vector<RecordedRequest> log;
  std::size_t connection_count = 0;
  // Exchanges counted when the connection ended while the server was holding it: during a stalled
  // body, a hanging answer, or after an answer with a declared length.
  std::size_t abandoned = 0;

  void record(const RecordedRequest& request) {
    std::lock_guard lock(mutex);
    log.push_back(request);
    // Clears only the logged copy, so the handler still sees the body.
    if (!keep_bodies) log.back().body.clear();
    changed.notify_all();
  }

  void note_abandoned() {
    std::lock_guard lock(mutex);
    ++abandoned;
    changed.notify_all();
  }

  FakeResponse answer(const RecordedRequest& request) {
    // The handler is copied out and called without the lock. It may then call the service's own
    // methods, which take the same non-recursive mutex and would otherwise deadlock.
    FakeHandler handler;
    {
      std::lock_guard lock(mutex);
      const auto found = routes.find({request.method, request.path});
      if (found != routes.end()) handler = found->second;
    }
    if (!handler) return FakeResponse::json(404, {{"error", "not_found"}});
    try {
      return handler(request);
    } catch (...) {
      // A failing script must not take the server thread down.
      return FakeResponse::json(500, {{"error", "script_failed"}});
    }
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      // Each accepted connection is counted before its TLS handshake, so one whose handshake fails
      // still counts.
      auto [ec, socket] = co_await acceptor.async_accept(kTuple);
      if (ec) co_return;
      {
        std::lock_guard lock(mutex);
        ++connection_count;
      }
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }

  // Matches on GET and the path alone. The shared pointer is copied under the lock, so the socket
  // outlives a replacement in the map.
  std::shared_ptr<FakeWebSocket> websocket_for(const RecordedRequest& request) {
    if (request.method != "GET") return nullptr;
    std::lock_guard lock(mutex);
    const auto found = websockets.find(request.path);
    return found == websockets.end() ? nullptr : found->second;
  }

  // Waits until the client closes the connection (or the server stops).
  static asio::awaitable<void> hold_until_closed(TlsStream& stream) {
    char sink[4096];
    for (;;) {
      auto [ec, n] = co_await stream.async_read_some(asio::buffer(sink), kTuple);
      if (ec) co_return;
    }
  }

  // Runs one connection: handshake, then for each request the head, the body, the log entry and
  // the scripted answer, until a step fails or the script ends the connection. It shares the
  // single server thread with all other connections, so every wait must be a co_await; a blocking
  // call would stop them too.
  asio::awaitable<void> serve(tcp::socket socket) {
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    TlsStream stream(std::move(socket), tls);
    auto [handshake_error] = co_await stream.async_handshake(asio::ssl::stream_base::server, kTuple);
    if (handshake_error) co_return;
    // Room for the largest document body (25 MiB) with its head.
    asio::streambuf buffer(kMaxHeadBytes + std::size_t{32} * 1024 * 1024);
    for (;;) {
      auto [head_error, head_bytes] = co_await asio::async_read_until(stream, buffer, "\r\n\r\n", kTuple);
      if (head_error) co_return;
      // The read may fetch bytes past the blank line. `head_bytes` counts only up to and including
      // it, so the rest stays in the buffer as the start of the body.
      const std::string head(asio::buffers_begin(buffer.data()),
                             asio::buffers_begin(buffer.data()) + static_cast<std::ptrdiff_t>(head_bytes));
      buffer.consume(head_bytes);
      auto request = parse_head(head);
      if (!request) co_return;
      if (auto socket = websocket_for(*request)) {
        record(*request);
        // Bytes read past the head already belong to the WebSocket stream and can't be read from
        // the connection again, so they are handed over.
        std::string leftover(asio::buffers_begin(buffer.data()), asio::buffers_end(buffer.data()));
        co_await socket->serve(stream, head, *request, std::move(leftover));
        co_return;
      }

      // A client that sent this header may hold its body back until the interim answer arrives, so
      // it goes out before the body is read.
      if (const auto expect = request->header("Expect"); expect && equal_ignoring_case(*expect, "100-continue")) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        auto [ec, n] = co_await asio::async_write(stream, asio::buffer(kContinue), kTuple);
        if (ec) co_return;
      }
      // A request without a Content-Length is taken to have an empty body.
      std::size_t body_length = 0;
      if (const auto length = request->header("Content-Length")) body_length = std::stoull(*length);
      // Copied under the lock, so a later `clear_stall` does not affect a request that is already
      // stalled.
      std::optional<FakeService::StalledBody> stall;
      {
        std::lock_guard lock(mutex);
        const auto found = stalled_bodies.find({request->method, request->path});
        if (found != stalled_bodies.end()) stall = found->second;
      }
      if (stall) {
        // With a body of 1000 bytes, a stall after 300 and 120 bytes already buffered, 180 more
        // are read and 300 are logged. Nothing is consumed from the buffer, so after the release
        // the remaining 700 are read to reach the full length.
        const std::size_t after = std::min(stall->after_bytes, body_length);
        if (buffer.size() < after) {
          auto [ec, n] =
              co_await asio::async_read(stream, buffer, asio::transfer_exactly(after - buffer.size()), kTuple);
          if (ec) co_return;
        }
        request->body.assign(
            asio::buffers_begin(buffer.data()),
            asio::buffers_begin(buffer.data()) + static_cast<std::ptrdiff_t>(std::min(buffer.size(), after)));
        // Logged before the wait, so a test can use `wait_for_requests` to learn that the upload
        // has reached the stall and then act on it.
        record(*request);
        asio::steady_timer timer(io);
        // Nothing is read while the gate is closed, so a large upload eventually fills the socket
        // buffers and blocks the client. Without a gate the reading goes on at once.
        while (stall->release && !stall->release->is_open()) {
          timer.expires_after(std::chrono::milliseconds(5));
          co_await timer.async_wait(kTuple);
        }
        if (buffer.size() < body_length) {
          auto [ec, n] =
              co_await asio::async_read(stream, buffer, asio::transfer_exactly(body_length - buffer.size()), kTuple);
          // The connection ended before the rest of the body came, which is what
          // `wait_for_abandoned` waits for.
          if (ec) {
            note_abandoned();
            co_return;
          }
        }
        // Reached when the whole body arrived after all. The status and text make that plain in
        // the client's result.
        const FakeResponse whole_body = FakeResponse::text(500, "the body was not abandoned", "text/plain");
        (void)co_await write_response(stream, whole_body);
        co_return;
      }
      // The body goes straight into the request: what the head's read
      // brought along first, then the rest read into place, so a large
      // upload is neither grown in the stream buffer nor copied byte by byte.
      request->body.resize(body_length);
      // The buffer can hold more than this body when the client has already sent its next request;
      // the surplus stays for the next round of the loop.
      const std::size_t buffered = std::min(buffer.size(), body_length);
      asio::buffer_copy(asio::buffer(request->body.data(), buffered), buffer.data());
      buffer.consume(buffered);
      // With a length of 1000 and 120 bytes buffered, 880 are read to offset 120.
      if (buffered < body_length) {
        auto [ec, n] = co_await asio::async_read(
            stream, asio::buffer(request->body.data() + buffered, body_length - buffered), kTuple);
        if (ec) co_return;
      }
      // Logged before the handler runs and before any delay or gate, so a waiting test wakes while
      // the answer is still outstanding.
      record(*request);

      FakeResponse response = answer(*request);
      asio::steady_timer timer(io);
      // The delay passes first, then the gate is waited for, and only then does `hang` take
      // effect, so the three can be combined.
      if (response.delay.count() > 0) {
        timer.expires_after(response.delay);
        co_await timer.async_wait(kTuple);
      }
      while (response.gate && !response.gate->is_open()) {
        timer.expires_after(std::chrono::milliseconds(5));
        co_await timer.async_wait(kTuple);
      }
      // Nothing is written; the client must give up by itself.
      if (response.hang) {
        co_await hold_until_closed(stream);
        note_abandoned();
        co_return;
      }
      if (!co_await write_response(stream, response)) co_return;
      // A declared length of 100 with a body of 40 leaves the client waiting for 60 bytes. The
      // connection is held open so that it sees a stalled answer and not an early end.
      if (response.declared_length) {
        co_await hold_until_closed(stream);
        note_abandoned();
        co_return;
      }
      const auto connection = request->header("Connection");
      if (response.close || (connection && equal_ignoring_case(*connection, "close"))) {
        boost::system::error_code ignored;
        // Shuts the TCP socket down directly, without a TLS closing alert first.
        stream.lowest_layer().shutdown(tcp::socket::shutdown_both, ignored);
        co_return;
      }
    }
  }

  // Gives false when a write failed, upon which `serve` drops the connection.
  static asio::awaitable<bool> write_response(TlsStream& stream, const FakeResponse& response) {
    std::string head =
        "HTTP/1.1 " + std::to_string(response.status) + " " + std::string(reason_phrase(response.status)) + "\r\n";
    for (const auto& [name, value] : response.headers) head.append(name).append(": ").append(value).append("\r\n");
    // Exactly one kind of framing is sent: chunked, or a length that is the body's real size
    // unless the script declares another.
    if (response.chunk_size) {
      head += "Transfer-Encoding: chunked\r\n";
    } else {
      head += "Content-Length: " + std::to_string(response.declared_length.value_or(response.body.size())) + "\r\n";
    }
    head += response.close ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
    if (!response.chunk_size) {
      const std::array<asio::const_buffer, 2> whole{asio::buffer(head), asio::buffer(response.body)};
      auto [ec, n] = co_await asio::async_write(stream, whole, kTuple);
      co_return !ec;
    }
    auto [head_error, head_bytes] = co_await asio::async_write(stream, asio::buffer(head), kTuple);
    if (head_error) co_return false;
    // At least 1, because a step of zero would never advance the loop below.
    const std::size_t step = std::max<std::size_t>(1, *response.chunk_size);
    for (std::size_t offset = 0; offset < response.body.size(); offset += step) {
      const std::size_t size = std::min(step, response.body.size() - offset);
      char size_line[32];
      // Chunk sizes are hexadecimal: a body of 30 bytes with a step of 26 goes out as chunks
      // headed "1a" and "4".
      const int length = std::snprintf(size_line, sizeof size_line, "%zx\r\n", size);
      // The explicit length of 2 leaves out the literal's terminating zero byte.
      const std::array<asio::const_buffer, 3> pieces{asio::buffer(size_line, static_cast<std::size_t>(length)),
                                                     asio::buffer(response.body.data() + offset, size),
                                                     asio::buffer("\r\n", 2)};
      auto [ec, n] = co_await asio::async_write(stream, pieces, kTuple);
      if (ec) co_return false;
    }
    // The zero-sized chunk ends the body; for an empty body it is all that follows the head.
    auto [ec, n] = co_await asio::async_write(stream, asio::buffer("0\r\n\r\n", 5), kTuple);
    co_return !ec;
  }
};

FakeService::FakeService() : state_(std::make_shared<State>()) {
  State& state = *state_;
  state.certificates = make_test_certificates(state.folder.path());
  state.tls.use_certificate_chain_file(state.certificates.cert_file.string());
  state.tls.use_private_key_file(state.certificates.key_file.string(), asio::ssl::context::pem);
  // Port 0 lets the kernel pick a free port, so several services can run side by side.
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  state.acceptor.open(endpoint.protocol());
  state.acceptor.set_option(tcp::acceptor::reuse_address(true));
  state.acceptor.bind(endpoint);
  state.acceptor.listen();
  state.port = state.acceptor.local_endpoint().port();
  // Spawned before the thread starts, because `run` returns at once when it has no work. The
  // socket is already listening, so a client may connect as soon as the constructor returns.
  asio::co_spawn(state.io, state.accept_loop(), asio::detached);
  state.thread = std::thread([&state] { state.io.run(); });
}

// Stopping makes `run` return without finishing open exchanges, so a hanging or gated answer does
// not hold up the join.
FakeService::~FakeService() {
  state_->io.stop();
  state_->thread.join();
}

std::string FakeService::origin() const { return "https://127.0.0.1:" + std::to_string(state_->port); }

std::uint16_t FakeService::port() const noexcept { return state_->port; }

const std::filesystem::path& FakeService::ca_file() const noexcept { return state_->certificates.ca_file; }

// Replaces an earlier handler for the same method and path. Requests look their handler up when
// answered, so the change applies from the next lookup on.
void FakeService::on(std::string method, std::string path, FakeHandler handler) {
  std::lock_guard lock(state_->mutex);
  state_->routes[{std::move(method), std::move(path)}] = std::move(handler);
}

// Each request gets its own copy of the reply.
void FakeService::on(std::string method, std::string path, FakeResponse fixed) {
  on(std::move(method), std::move(path), [fixed = std::move(fixed)](const RecordedRequest&) { return fixed; });
}

// Replies are given in order and the last one repeats: with three replies, four requests get
// indexes 0, 1, 2 and 2. The list must hold at least one, since the last index is its size minus
// one.
void FakeService::on_sequence(std::string method, std::string path, std::vector<FakeResponse> replies) {
  // Shared pointers, because `answer` copies the handler for each request. A counter held by value
  // would start from zero in every copy.
  auto queue = std::make_shared<std::pair<std::mutex, std::vector<FakeResponse>>>();
  queue->second = std::move(replies);
  auto served = std::make_shared<std::size_t>(0);
  on(std::move(method), std::move(path), [queue, served](const RecordedRequest&) {
    std::lock_guard lock(queue->first);
    const std::size_t index = std::min(*served, queue->second.size() - 1);
    ++*served;
    return queue->second[index];
  });
}

void FakeService::on_websocket(std::string path, std::shared_ptr<FakeWebSocket> socket) {
  std::lock_guard lock(state_->mutex);
  state_->websockets[std::move(path)] = std::move(socket);
}

std::vector<RecordedRequest> FakeService::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->log;
}

// Compares the path without its query, whatever the method.
std::vector<RecordedRequest> FakeService::requests_to(std::string_view path) const {
  std::lock_guard lock(state_->mutex);
  std::vector<RecordedRequest> matching;
  for (const auto& request : state_->log) {
    if (request.path == path) matching.push_back(request);
  }
  return matching;
}

// Counts from the start of the log, so requests made before the call count too. An empty path
// counts all of them. Gives false if the limit passes first.
bool FakeService::wait_for_requests(std::size_t count, std::string_view path, std::chrono::seconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] {
    if (path.empty()) return state_->log.size() >= count;
    const auto matching = std::count_if(state_->log.begin(), state_->log.end(),
                                        [&](const RecordedRequest& request) { return request.path == path; });
    return static_cast<std::size_t>(matching) >= count;
  });
}

void FakeService::stall_body(std::string method, std::string path, StalledBody stall) {
  std::lock_guard lock(state_->mutex);
  state_->stalled_bodies[{std::move(method), std::move(path)}] = std::move(stall);
}

// Applies to requests logged from now on; bodies already in the log stay.
void FakeService::forget_bodies() {
  std::lock_guard lock(state_->mutex);
  state_->keep_bodies = false;
}

void FakeService::clear_stall(const std::string& method, const std::string& path) {
  std::lock_guard lock(state_->mutex);
  state_->stalled_bodies.erase({method, path});
}

bool FakeService::wait_for_abandoned(std::size_t count, std::chrono::seconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] { return state_->abandoned >= count; });
}

// Fewer connections than requests shows that the client reused one.
std::size_t FakeService::connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->connection_count;
}

}  // namespace lumivare::testing
