#pragma once
// A tunnel to the service through an HTTP proxy: the CONNECT request that
// asks for it, and the strict reading of the proxy's answer. The bytes go
// over the transport's own socket (tls_transport.cpp); what they say is
// decided here.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/crypto.hpp"
#include "capture/live_websocket/live_connection.hpp"
#include "capture/live_websocket/proxy_route.hpp"

namespace lumivare::capture::websocket {

struct ProxyTunnel {
  std::string proxy_host;  // where the TCP connection goes
  std::uint16_t proxy_port = 0;
  // "CONNECT host:port HTTP/1.1" with Host, the proxy's credentials when
  // its URL has them, and the upgrade request's User-Agent.
  SecretBuffer request;
};

// The way to the service of `request`: direct (nothing) or a tunnel.
// Unusable when the environment names a proxy that cannot be used, or the
// host or user agent cannot go into a request head.
std::expected<std::optional<ProxyTunnel>, UnusableProxy> tunnel_for(const ProxyEnvironment* environment,
                                                                    const LiveUpgradeRequest& request);

// The largest reply head taken from a proxy.
inline constexpr std::size_t kTunnelReplyMax = 16384;

enum class TunnelReply : std::uint8_t {
  incomplete,  // read on
  open,        // a 2xx head, and nothing after it: TLS may start
  refused,     // any other status, a malformed or too long head, bytes after it
};

// Judges what a proxy has sent so far in answer to the CONNECT request.
TunnelReply judge_tunnel_reply(std::string_view received);

}  // namespace lumivare::capture::websocket
