#include "capture/live_websocket/beast_connection.hpp"

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/redirect_error.hpp>
#include <boost/beast/http/field.hpp>

namespace lumivare::capture::websocket {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ws = beast::websocket;
using runtime::Clock;

}  // namespace

asio::awaitable<std::expected<void, LiveConnectFailure>> BeastConnection::open(LiveUpgradeRequest request,
                                                                               Clock::duration limit,
                                                                               std::optional<ProxyTunnel> tunnel) {
  transport().expires_after(limit);
  const bool connected = co_await transport().connect(request.host, request.port, tunnel ? &*tunnel : nullptr);
  tunnel.reset();
  if (!connected) co_return std::unexpected(LiveConnectFailure{});

  transport().expires_never();
  ws::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = limit;
  timeouts.idle_timeout = ws::stream_base::none();
  timeouts.keep_alive_pings = false;
  stream_.set_option(timeouts);
  stream_.read_message_max(kMessageMax);
  stream_.auto_fragment(false);
  ws::permessage_deflate no_deflate;
  no_deflate.client_enable = false;
  stream_.set_option(no_deflate);
  stream_.control_callback([this](ws::frame_type, beast::string_view) {
    last_control_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
  });
  // Beast writes its own fields in its own order (and "upgrade" in lower
  // case); they are replaced by the request's, in its order, keeping the
  // key Beast made, since it checks the service's Accept against it. The
  // decorator runs once, inside the handshake call below, and is dropped
  // after it.
  const std::vector<std::pair<std::string, std::string>>& headers = request.headers;
  const SecretBuffer& authorization = request.authorization;
  stream_.set_option(ws::stream_base::decorator([this, &headers, &authorization](ws::request_type& upgrade) {
    const std::string key(upgrade[http::field::sec_websocket_key]);
    for (auto it = upgrade.begin(); it != upgrade.end();) it = upgrade.erase(it);
    for (const auto& [name, value] : headers) {
      if (name == "Sec-WebSocket-Key") {
        upgrade.insert(name, key);
      } else if (name == "Authorization") {
        upgrade.insert(name, authorization.view());
      } else {
        upgrade.insert(name, value);
      }
    }
    // The field's copy of the token is Beast's, released unwiped with the
    // request when the handshake ends; it stays in place while the request
    // moves, so the transport zeroes it as it is written. The field's bytes
    // are ours to change: Beast allocates them, and only reads them to write
    // them out.
    const auto field = upgrade.find(http::field::authorization);
    if (field != upgrade.end()) {
      const std::string_view token = field->value();
      transport().wipe_once_written(std::span<char>(const_cast<char*>(token.data()), token.size()));
    }
  }));
  ws::response_type response;
  std::string host;
  for (const auto& [name, value] : headers) {
    if (name == "Host") host = value;
  }
  boost::system::error_code error;
  co_await stream_.async_handshake(response, host, request.target, asio::redirect_error(asio::use_awaitable, error));
  transport().forget_secret();
  stream_.set_option(ws::stream_base::decorator([](ws::request_type&) {}));
  if (error) {
    if (error == ws::error::upgrade_declined && response.result_int() != 101) {
      co_return std::unexpected(LiveConnectFailure{response.result_int(), std::move(response.body())});
    }
    co_return std::unexpected(LiveConnectFailure{});
  }
  // No subprotocol was asked for, so none may be named.
  if (response.find(http::field::sec_websocket_protocol) != response.end()) {
    co_return std::unexpected(LiveConnectFailure{});
  }
  co_return std::expected<void, LiveConnectFailure>{};
}

}  // namespace lumivare::capture::websocket
