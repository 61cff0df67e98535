/*
 * Speaks the server side of a WebSocket on a TLS stream whose upgrade request has already been
 * read, following a script set from another thread. The send functions append to one outgoing
 * queue, tagged with a connection number; serve() answers the upgrade, starts read_frames() beside
 * itself and then polls that queue to write. The reader records what the client sends and puts its
 * reply to a Close on the same queue, so after the upgrade response the serve() loop is the
 * stream's one writer. Scripts, records and counters are shared under one mutex, and a shared flag
 * tells serve() when the reader has finished.
 */
#include "support/fake_websocket.hpp"

#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <array>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace lumivare::testing {
namespace {

namespace asio = boost::asio;
// Errors come back as a value beside the result instead of as an exception, so a client that
// disconnects ends a loop rather than unwinding the coroutine.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Base64 of the SHA-1 of the key followed by the protocol's fixed GUID. The 20-byte digest becomes
// 28 characters, so 64 bytes also leave room for the terminating NUL that EVP_EncodeBlock writes
// but does not count.
std::string accept_for(std::string_view key) {
  const std::string input = std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  EVP_Digest(input.data(), input.size(), digest.data(), &size, EVP_sha1(), nullptr);
  std::array<unsigned char, 64> encoded{};
  const int length = EVP_EncodeBlock(encoded.data(), digest.data(), static_cast<int>(size));
  return std::string(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(length));
}

}  // namespace

// The first byte is the final-fragment bit plus the opcode, which must fit in four bits. The
// length takes the shortest of three forms: 5 bytes give the single byte 5, while 300 bytes give
// 126, 0x01, 0x2C.
std::string FakeWebSocket::frame(std::uint8_t opcode, std::string_view payload) {
  std::string bytes;
  bytes.push_back(static_cast<char>(0x80U | opcode));
  const std::uint64_t size = payload.size();
  if (size < 126) {
    bytes.push_back(static_cast<char>(size));
  } else if (size <= 0xFFFF) {
    bytes.push_back(static_cast<char>(126));
    bytes.push_back(static_cast<char>(size >> 8U));
    bytes.push_back(static_cast<char>(size & 0xFFU));
  } else {
    bytes.push_back(static_cast<char>(127));
    // Eight length bytes, most significant first.
    for (int shift = 56; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>((size >> shift) & 0xFFU));
  }
  bytes.append(payload);
  return bytes;
}

void FakeWebSocket::answer_upgrades_with(FakeUpgradeAnswer answer) {
  std::lock_guard lock(mutex_);
  answer_ = std::move(answer);
}

// The tag is the newest connection number at the time of the call. Before the first upgrade that
// is 0, which matches no connection, so such an entry is discarded unsent.
void FakeWebSocket::queue(std::string bytes) {
  std::lock_guard lock(mutex_);
  outgoing_.push_back(Outgoing{connections_, std::move(bytes)});
}

void FakeWebSocket::send_text(const std::string& text) { queue(frame(1, text)); }
void FakeWebSocket::send_binary(const std::string& bytes) { queue(frame(2, bytes)); }
void FakeWebSocket::send_ping(const std::string& payload) { queue(frame(9, payload)); }
void FakeWebSocket::send_close() { queue(frame(8, "")); }
void FakeWebSocket::send_raw(std::string bytes) { queue(std::move(bytes)); }
// An empty entry is the mark for closing the socket, so send_raw() with an empty string does the
// same.
void FakeWebSocket::drop() { queue(std::string()); }

// The reader looks at this before it starts a read; a read already waiting still completes and its
// bytes are kept.
void FakeWebSocket::hold_reads(bool held) {
  std::lock_guard lock(mutex_);
  reads_held_ = held;
}

bool FakeWebSocket::reads_held() const {
  std::lock_guard lock(mutex_);
  return reads_held_;
}

std::vector<std::string> FakeWebSocket::heads() const {
  std::lock_guard lock(mutex_);
  return heads_;
}
std::vector<std::string> FakeWebSocket::server_names() const {
  std::lock_guard lock(mutex_);
  return server_names_;
}
std::vector<WebSocketFrame> FakeWebSocket::frames() const {
  std::lock_guard lock(mutex_);
  return frames_;
}
std::size_t FakeWebSocket::count_frames(std::size_t connection, std::uint8_t opcode) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(frames_.begin(), frames_.end(), [&](const WebSocketFrame& frame) {
    return frame.connection == connection && frame.opcode == opcode;
  }));
}
void FakeWebSocket::forget_binary_payloads() {
  std::lock_guard lock(mutex_);
  forget_binary_ = true;
}
std::size_t FakeWebSocket::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}
std::size_t FakeWebSocket::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

// `done` is called without the lock because the accessors it uses take the same non-recursive
// mutex. A notification can therefore slip in between the check and the wait; the 5 ms limit on
// each wait bounds that delay. The predicate is tested before the deadline, so it runs at least
// once even with a zero limit.
bool FakeWebSocket::wait_until(const std::function<bool(const FakeWebSocket&)>& done,
                               std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done(*this)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(5));
  }
  return true;
}

// `leftover` holds bytes that arrived behind the upgrade head and may already contain frames, so
// parsing starts with them. `stream` is held by reference and must outlive this coroutine, which
// serve() ensures by waiting for `done`.
asio::awaitable<void> FakeWebSocket::read_frames(FakeTlsStream& stream, std::string leftover, std::size_t connection,
                                                 std::shared_ptr<bool> done) {
  std::string pending = std::move(leftover);
  asio::steady_timer held(co_await asio::this_coro::executor);
  // Reads until `pending` holds at least `count` bytes counted from the start of the current
  // frame; false means the connection ended first. One read may bring in more than was asked for,
  // and the surplus stays for later frames.
  const auto need = [&](std::size_t count) -> asio::awaitable<bool> {
    while (pending.size() < count) {
      // A held read waits without reading; a socket closed meanwhile (a
      // drop) ends it.
      while (reads_held()) {
        if (!stream.lowest_layer().is_open()) co_return false;
        held.expires_after(std::chrono::milliseconds(2));
        co_await held.async_wait(kTuple);
      }
      std::array<char, 16384> chunk{};
      auto [ec, n] = co_await stream.async_read_some(asio::buffer(chunk), kTuple);
      if (ec) co_return false;
      pending.append(chunk.data(), n);
    }
    co_return true;
  };
  for (;;) {
    if (!co_await need(2)) break;
    // The casts to unsigned matter where char is signed: a byte such as 0x81 would otherwise widen
    // to a negative number.
    const auto first = static_cast<std::uint8_t>(pending[0]);
    const auto second = static_cast<std::uint8_t>(pending[1]);
    std::size_t header = 2;
    std::uint64_t size = second & 0x7FU;
    if (size == 126) {
      if (!co_await need(4)) break;
      // For 126, 0x01, 0x2C this gives 300; with a mask the header is then 8 bytes and the whole
      // frame 308.
      size = (static_cast<std::uint64_t>(static_cast<std::uint8_t>(pending[2])) << 8U) |
             static_cast<std::uint8_t>(pending[3]);
      header = 4;
    } else if (size == 127) {
      if (!co_await need(10)) break;
      size = 0;
      for (int i = 2; i < 10; ++i) size = (size << 8U) | static_cast<std::uint8_t>(pending[i]);
      header = 10;
    }
    const bool masked = (second & 0x80U) != 0;
    const std::size_t mask_at = header;
    if (masked) header += 4;
    if (!co_await need(header + size)) break;
    std::string payload = pending.substr(header, size);
    if (masked) {
      for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>(payload[i] ^ pending[mask_at + i % 4]);
    }
    // Must follow the unmasking, which still reads the mask from `pending`. Bytes of the next
    // frame move to the front.
    pending.erase(0, header + size);
    const std::uint8_t opcode = first & 0x0FU;
    bool answered_close = false;
    {
      std::lock_guard lock(mutex_);
      // The frame itself is still recorded, so count_frames() stays right.
      if (opcode == 2 && forget_binary_) payload.clear();
      frames_.push_back(WebSocketFrame{connection, opcode, std::move(payload), masked});
      if (opcode == 8) {
        // The closing handshake: answer unless our own Close went first,
        // then end the connection.
        if (!closed_by_server_.contains(connection)) outgoing_.push_back(Outgoing{connection, frame(8, "")});
        // Queued behind the answer, so the Close is written before the socket is shut.
        outgoing_.push_back(Outgoing{connection, std::string()});
        answered_close = true;
      }
      changed_.notify_all();
    }
    if (answered_close) break;
  }
  *done = true;
}

// Runs one connection from the upgrade answer to its end, and returns only after the reader has
// stopped using `stream`.
asio::awaitable<void> FakeWebSocket::serve(FakeTlsStream& stream, std::string head, const RecordedRequest& request,
                                           std::string leftover) {
  FakeUpgradeAnswer answer;
  std::size_t connection = 0;
  {
    std::lock_guard lock(mutex_);
    // A copy, so a later answer_upgrades_with() affects only later upgrades.
    answer = answer_;
    heads_.push_back(head);
    const char* name = SSL_get_servername(stream.native_handle(), TLSEXT_NAMETYPE_host_name);
    // A client without SNI is recorded as an empty name, which keeps this list in step with
    // heads_.
    server_names_.emplace_back(name == nullptr ? "" : name);
    // Numbers start at 1, and refused upgrades take one too.
    connection = ++connections_;
    changed_.notify_all();
  }
  std::string response;
  if (answer.status != 101) {
    response = "HTTP/1.1 " + std::to_string(answer.status) + " Refused\r\nContent-Type: application/json\r\n" +
               "Content-Length: " + std::to_string(answer.body.size()) + "\r\nConnection: close\r\n\r\n" + answer.body;
    (void)co_await asio::async_write(stream, asio::buffer(response), kTuple);
  } else {
    const std::string key = request.header("Sec-WebSocket-Key").value_or("");
    // The wrong value is the correct calculation over a changed key: well formed, but not matching
    // what the client sent.
    response =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: " +
        (answer.wrong_accept ? accept_for(key + "x") : accept_for(key)) + "\r\n";
    if (answer.subprotocol) response += "Sec-WebSocket-Protocol: " + *answer.subprotocol + "\r\n";
    response += "\r\n";
    auto [written, n] = co_await asio::async_write(stream, asio::buffer(response), kTuple);
    if (!written) {
      auto done = std::make_shared<bool>(false);
      asio::co_spawn(co_await asio::this_coro::executor, read_frames(stream, std::move(leftover), connection, done),
                     asio::detached);
      asio::steady_timer timer(co_await asio::this_coro::executor);
      bool dropped = false;
      while (!dropped) {
        std::optional<Outgoing> next;
        {
          std::lock_guard lock(mutex_);
          // Entries for an earlier connection are popped too and then discarded below, so they
          // cannot block the queue; one for a later connection stays. Connection 2 thus removes an
          // entry tagged 1 but leaves one tagged 3.
          if (!outgoing_.empty() && outgoing_.front().connection <= connection) {
            next = std::move(outgoing_.front());
            outgoing_.pop_front();
          }
        }
        if (next && next->connection == connection) {
          if (next->bytes.empty()) break;
          // 0x88 is a final frame with opcode 8, whether from send_close() or send_raw(). It is
          // noted before the write, so the reader already knows of it when the client's Close
          // comes back and does not answer a second time.
          if (next->bytes.size() >= 2 && static_cast<std::uint8_t>(next->bytes[0]) == 0x88U) {
            std::lock_guard lock(mutex_);
            closed_by_server_.insert(connection);
          }
          // Written outside the lock, so a slow client does not block the test's thread.
          auto [ec, sent] = co_await asio::async_write(stream, asio::buffer(next->bytes), kTuple);
          if (ec) dropped = true;
          continue;
        }
        // After the reader has ended, the loop stops only once it finds nothing to take, so a
        // queued Close answer still goes out.
        if (*done && !next) break;
        timer.expires_after(std::chrono::milliseconds(2));
        co_await timer.async_wait(kTuple);
      }
      // Closing the socket fails the reader's pending read, and a held reader sees that it is no
      // longer open; either way it sets `done`.
      boost::system::error_code ignored;
      stream.lowest_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
      stream.lowest_layer().close(ignored);
      // The reader ends with the socket.
      while (!*done) {
        timer.expires_after(std::chrono::milliseconds(2));
        co_await timer.async_wait(kTuple);
      }
    }
  }
  // Needed for a refused upgrade or a failed response write; after the frame loop the socket is
  // already closed and the error is ignored.
  boost::system::error_code ignored;
  stream.lowest_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  std::lock_guard lock(mutex_);
  // Refused upgrades count here as well.
  ++ended_;
  changed_.notify_all();
}

}  // namespace lumivare::testing
