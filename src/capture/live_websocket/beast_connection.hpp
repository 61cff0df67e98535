#pragma once
// The live connection over Beast's WebSocket stream. Its operations are
// split over two sources, each slow to compile: the opening handshake
// (beast_upgrade.cpp) and the messages and close (beast_connection.cpp).

#include <atomic>
#include <expected>
#include <type_traits>
#include <utility>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "capture/live_websocket/live_connection.hpp"
#include "capture/live_websocket/proxy_tunnel.hpp"
#include "capture/live_websocket/tls_transport.hpp"
#include "runtime/on_strand.hpp"

namespace lumivare::capture::websocket {

class BeastConnection final : public LiveConnection {
 public:
  using Strand = runtime::Strand;

  BeastConnection(Strand strand, TlsTransport transport);
  ~BeastConnection() override;

  // TCP (through the proxy's tunnel when there is one), TLS with the host
  // checked and SNI for a name, then the upgrade with the request's headers
  // in their order.
  boost::asio::awaitable<std::expected<void, LiveConnectFailure>> open(LiveUpgradeRequest request,
                                                                       runtime::Clock::duration limit,
                                                                       std::optional<ProxyTunnel> tunnel);

  runtime::Task<LiveInbound> read() override;
  runtime::Task<LiveSent> send_binary(std::vector<std::byte> payload, runtime::Clock::duration limit) override;
  runtime::Task<LiveSent> send_text(std::string text, runtime::Clock::duration limit) override;
  runtime::Task<LiveSent> send_pong(std::string payload, runtime::Clock::duration limit) override;
  runtime::Task<void> close(runtime::Clock::duration limit) override;
  runtime::Task<void> finish_close(runtime::Clock::duration limit) override;
  runtime::Clock::time_point last_control_frame() const override;

  // Runs the task `op` makes on the connection's strand, where every
  // operation of the stream starts, so the one pending read and a write never
  // race. `op` makes its task here, off the strand, so the task must not
  // begin before it is awaited (a coroutine's does not); `op` stays alive
  // until the task has ended, as the task of a lambda coroutine refers to its
  // captures.
  template <class Op>
  runtime::Task<typename std::invoke_result_t<Op&>::value_type> on_strand(Op op) {
    auto task = op();
    auto result = co_await runtime::on_strand(strand_, std::move(task));
    co_return result;
  }

 private:
  // The largest inbound message, and so the largest frame; a larger one
  // fails the read, and the stream fails the connection with "too big".
  static constexpr std::size_t kMessageMax = 65536;
  // The read buffer's size from the start; it grows up to a whole message.
  static constexpr std::size_t kReadBufferBytes = 16384;

  boost::asio::awaitable<LiveSent> write_within(boost::asio::const_buffer bytes, runtime::Clock::duration limit);
  TlsTransport& transport() { return stream_.next_layer(); }

  Strand strand_;
  boost::beast::websocket::stream<TlsTransport> stream_;
  boost::beast::flat_buffer buffer_;
  bool closed_ = false;  // on the strand only
  std::atomic<runtime::Clock::rep> last_control_{0};
};

}  // namespace lumivare::capture::websocket
