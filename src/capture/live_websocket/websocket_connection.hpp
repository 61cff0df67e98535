#pragma once
// The live-transcript WebSocket client over TLS: the one connector of the
// program. Its Beast and OpenSSL types stay in this folder's sources, which
// are slow to compile.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "capture/live_websocket/live_connection.hpp"
#include "capture/live_websocket/proxy_route.hpp"

namespace lumivare::capture {

struct WebSocketSettings {
  // Trusted instead of the system's roots (tests). Empty: the system's
  // roots; none found makes every attempt fail.
  std::optional<std::filesystem::path> trusted_ca_file;
  // The socket's own bound on TCP, the proxy's tunnel, TLS and the upgrade
  // together.
  std::chrono::milliseconds connect_limit{10'000};
  // The proxy variables of the environment; none: every connection direct.
  std::shared_ptr<const ProxyEnvironment> proxy;
};

std::shared_ptr<const LiveConnector> websocket_connector(WebSocketSettings settings);

}  // namespace lumivare::capture
