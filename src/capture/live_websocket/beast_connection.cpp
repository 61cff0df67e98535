#include "capture/live_websocket/beast_connection.hpp"

#include <memory>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>

namespace lumivare::capture::websocket {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = beast::websocket;
using runtime::Clock;
using ErrorCode = boost::system::error_code;

// Shared with the timer's handler, which may still run once the operation
// has returned: a timer that expires as it is cancelled calls its handler
// as if it had not been cancelled.
struct Deadline {
  bool finished = false;  // the operation has returned
  bool expired = false;   // the limit passed first and the socket was closed
};

// Runs the stream operation `op` within `limit`: past it, the socket is
// closed, which ends that operation and every other one of the stream, and
// the outcome is a time-out whatever the operation then reports. Any other
// failure means the connection is gone. The limit is the operation's own,
// not the socket's: the socket's expiry would also bound the read that is
// pending or starts meanwhile, and, left in that read's timer, end a later
// read of a healthy connection. Called on the strand, where the timer's
// handler runs too, so the two never interleave.
template <class Op>
asio::awaitable<LiveSent> within(BeastConnection::Strand strand, TlsTransport& transport, Clock::duration limit,
                                 Op op) {
  auto deadline = std::make_shared<Deadline>();
  asio::steady_timer timer(strand);
  timer.expires_after(limit);
  // The transport outlives every operation in progress: its owner awaits
  // each of them, and a finished one leaves it alone.
  timer.async_wait([deadline, &transport](ErrorCode error) {
    if (error || deadline->finished) return;
    deadline->expired = true;
    transport.close();
  });
  const ErrorCode error = co_await op();
  deadline->finished = true;
  timer.cancel();
  if (deadline->expired) co_return std::unexpected(LiveSendFailure::timed_out);
  if (error) co_return std::unexpected(LiveSendFailure::closed);
  co_return LiveSent{};
}

}  // namespace

// A flat buffer's size argument is its maximum. The stream's own message
// limit decides which message is too big; the buffer only has to hold any
// message within it, and one byte more: before the next frame's header the
// stream asks a full buffer for room for one byte, so a buffer of exactly
// the limit would refuse a message of the limit that ends with an empty
// frame.
BeastConnection::BeastConnection(Strand strand, TlsTransport transport)
    : strand_(std::move(strand)), stream_(std::move(transport)), buffer_(kMessageMax + 1) {
  buffer_.reserve(kReadBufferBytes);
}

BeastConnection::~BeastConnection() { transport().close(); }

runtime::Task<LiveInbound> BeastConnection::read() {
  auto read_op = [this]() -> asio::awaitable<LiveInbound> {
    boost::system::error_code error;
    buffer_.clear();
    co_await stream_.async_read(buffer_, asio::redirect_error(asio::use_awaitable, error));
    if (error == ws::error::closed) co_return LiveInbound{LiveInbound::Kind::close, {}};
    if (error) co_return LiveInbound{LiveInbound::Kind::ended, {}};
    const auto kind = stream_.got_text() ? LiveInbound::Kind::text : LiveInbound::Kind::binary;
    co_return LiveInbound{kind, beast::buffers_to_string(buffer_.data())};
  };
  co_return co_await on_strand(std::move(read_op));
}

runtime::Task<LiveSent> BeastConnection::send_binary(std::vector<std::byte> payload, Clock::duration limit) {
  auto write_op = [this, payload = std::move(payload), limit]() -> asio::awaitable<LiveSent> {
    stream_.binary(true);
    co_return co_await write_within(asio::buffer(payload), limit);
  };
  co_return co_await on_strand(std::move(write_op));
}

runtime::Task<LiveSent> BeastConnection::send_text(std::string text, Clock::duration limit) {
  auto write_op = [this, text = std::move(text), limit]() -> asio::awaitable<LiveSent> {
    stream_.text(true);
    co_return co_await write_within(asio::buffer(text), limit);
  };
  co_return co_await on_strand(std::move(write_op));
}

runtime::Task<LiveSent> BeastConnection::send_pong(std::string payload, Clock::duration limit) {
  auto pong_op = [this, payload = std::move(payload), limit]() -> asio::awaitable<LiveSent> {
    if (closed_) co_return std::unexpected(LiveSendFailure::closed);
    const ws::ping_data data(payload.substr(0, ws::ping_data::static_capacity));
    co_return co_await within(strand_, transport(), limit, [this, &data]() -> asio::awaitable<ErrorCode> {
      ErrorCode error;
      co_await stream_.async_pong(data, asio::redirect_error(asio::use_awaitable, error));
      co_return error;
    });
  };
  co_return co_await on_strand(std::move(pong_op));
}

runtime::Task<void> BeastConnection::close(Clock::duration limit) {
  auto close_op = [this, limit]() -> asio::awaitable<bool> {
    if (!closed_) {
      closed_ = true;
      (void)co_await within(strand_, transport(), limit, [this]() -> asio::awaitable<ErrorCode> {
        ErrorCode error;
        co_await stream_.async_close(ws::close_reason{}, asio::redirect_error(asio::use_awaitable, error));
        co_return error;
      });
    }
    transport().shut();
    co_return true;
  };
  (void)co_await on_strand(std::move(close_op));
}

runtime::Task<void> BeastConnection::finish_close(Clock::duration) {
  // The client answered the service's Close while reading it; only the
  // socket is left to shut.
  auto shut_op = [this]() -> asio::awaitable<bool> {
    closed_ = true;
    transport().shut();
    co_return true;
  };
  (void)co_await on_strand(std::move(shut_op));
}

Clock::time_point BeastConnection::last_control_frame() const {
  return Clock::time_point(Clock::duration(last_control_.load(std::memory_order_relaxed)));
}

asio::awaitable<LiveSent> BeastConnection::write_within(asio::const_buffer bytes, Clock::duration limit) {
  if (closed_) co_return std::unexpected(LiveSendFailure::closed);
  co_return co_await within(strand_, transport(), limit, [this, bytes]() -> asio::awaitable<ErrorCode> {
    ErrorCode error;
    co_await stream_.async_write(bytes, asio::redirect_error(asio::use_awaitable, error));
    co_return error;
  });
}

}  // namespace lumivare::capture::websocket
