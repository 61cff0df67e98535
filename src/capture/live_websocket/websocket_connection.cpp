/*
 * Builds a live connection in steps: the proxy tunnel is worked out from the request, a strand and
 * a TLS transport are made, and a shared connection takes both and runs its opening on the strand.
 * A step that reports failure ends the attempt with a LiveConnectFailure; success returns the
 * opened connection.
 */
#include "capture/live_websocket/websocket_connection.hpp"

#include <exception>

#include "base/pass_on.hpp"
#include "capture/live_websocket/beast_connection.hpp"
#include "runtime/runtime.hpp"

namespace lumivare::capture {
namespace websocket {
namespace {

namespace asio = boost::asio;

class BeastConnector final : public LiveConnector {
 public:
  explicit BeastConnector(WebSocketSettings settings) : settings_(std::move(settings)) {}

  runtime::Task<std::expected<std::shared_ptr<LiveConnection>, LiveConnectFailure>> connect(
      LiveUpgradeRequest request) const override {
    // A proxy that cannot be followed fails the attempt: going around it
    // would reach the service by a way the user's settings do not allow.
    auto tunnel = tunnel_for(settings_.proxy.get(), request);
    if (!tunnel) co_return std::unexpected(LiveConnectFailure{});
    auto strand = asio::make_strand(runtime::executor());
    auto transport = TlsTransport::create(strand, settings_);
    if (!transport) co_return std::unexpected(LiveConnectFailure{});
    auto connection = std::make_shared<BeastConnection>(std::move(strand), std::move(*transport));
    // `request` is moved only here, after tunnel_for has read it. The lambda is mutable so that it
    // can move the request and the tunnel on into open, which makes it fit for a single call.
    auto open_op = [connection, request = std::move(request), limit = settings_.connect_limit,
                    tunnel = std::move(*tunnel)]() mutable {
      return connection->open(std::move(request), limit, std::move(tunnel));
    };
    std::expected<void, LiveConnectFailure> opened = std::unexpected(LiveConnectFailure{});
    try {
      opened = co_await connection->on_strand(std::move(open_op));
    } catch (...) {
      // An exception from the opening is turned into a failure value, so it does not leave
      // connect.
      opened = std::unexpected(LiveConnectFailure{});
    }
    if (!opened) co_return pass_on(opened);
    co_return connection;
  }

 private:
  WebSocketSettings settings_;
};

}  // namespace
}  // namespace websocket

std::shared_ptr<const LiveConnector> websocket_connector(WebSocketSettings settings) {
  return std::make_shared<const websocket::BeastConnector>(std::move(settings));
}

}  // namespace lumivare::capture
