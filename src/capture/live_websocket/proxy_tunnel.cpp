#include "capture/live_websocket/proxy_tunnel.hpp"

#include <array>
#include <charconv>

#include "base/text.hpp"

namespace lumivare::capture::websocket {
namespace {

// Visible ASCII only: what goes between "CONNECT " and ":port".
bool is_authority_host(std::string_view host) {
  if (host.empty()) return false;
  for (const char c : host) {
    if (c <= ' ' || c == 0x7f || c == '/' || c == '@') return false;
  }
  return true;
}

// A field value: tabs, spaces, visible ASCII and bytes from 0x80.
bool is_field_value(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7f) return false;
  }
  return true;
}

// "HTTP/1.x 2xx reason" as RFC 9112 writes a status line, with the space
// before an empty reason left out as some proxies do. The status when it is
// one.
std::optional<unsigned> status_of(std::string_view line) {
  constexpr std::string_view kVersion = "HTTP/1.";
  if (line.size() < kVersion.size() + 5 || !line.starts_with(kVersion)) return std::nullopt;
  const char minor = line[kVersion.size()];
  if (minor < '0' || minor > '9' || line[kVersion.size() + 1] != ' ') return std::nullopt;
  const std::string_view code = line.substr(kVersion.size() + 2, 3);
  if (!is_ascii_digits(code) || code.size() != 3) return std::nullopt;
  const std::string_view after = line.substr(kVersion.size() + 5);
  if (!after.empty() && (after.front() != ' ' || !is_field_value(after))) return std::nullopt;
  unsigned status = 0;
  std::from_chars(code.data(), code.data() + code.size(), status);
  return status;
}

// "name: value" with a token for the name; a folded line (one that begins
// with a space or tab) is refused.
bool is_header_line(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
  for (const char c : line.substr(0, colon)) {
    if (!is_http_token_char(c)) return false;
  }
  return is_field_value(line.substr(colon + 1));
}

}  // namespace

std::expected<std::optional<ProxyTunnel>, UnusableProxy> tunnel_for(const ProxyEnvironment* environment,
                                                                    const LiveUpgradeRequest& request) {
  if (environment == nullptr) return std::optional<ProxyTunnel>();
  auto route = proxy_route(*environment, request.host);
  if (!route) return std::unexpected(route.error());
  if (!*route) return std::optional<ProxyTunnel>();
  HttpProxy& proxy = **route;
  if (!is_authority_host(request.host)) return std::unexpected(UnusableProxy{});
  const bool bracketed = request.host.find(':') != std::string::npos;
  std::array<char, 8> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), request.port).ptr;
  const std::string authority = (bracketed ? "[" + request.host + "]" : request.host) + ":" +
                                std::string(digits.data(), static_cast<std::size_t>(end - digits.data()));

  ProxyTunnel tunnel;
  tunnel.proxy_host = std::move(proxy.host);
  tunnel.proxy_port = proxy.port;
  tunnel.request.append("CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n");
  if (!proxy.authorization.empty()) {
    tunnel.request.append("Proxy-Authorization: ");
    tunnel.request.append(proxy.authorization.view());
    tunnel.request.append("\r\n");
  }
  for (const auto& [name, value] : request.headers) {
    if (!equal_ignoring_ascii_case(name, "User-Agent")) continue;
    if (!is_field_value(value)) return std::unexpected(UnusableProxy{});
    tunnel.request.append("User-Agent: " + value + "\r\n");
  }
  tunnel.request.append("\r\n");
  return std::optional<ProxyTunnel>(std::move(tunnel));
}

TunnelReply judge_tunnel_reply(std::string_view received) {
  // Nothing but an HTTP/1 status line can be the start of an answer.
  constexpr std::string_view kStart = "HTTP/1.";
  if (!kStart.starts_with(received.substr(0, kStart.size()))) return TunnelReply::refused;
  // Lines end in CR LF, and neither comes alone.
  for (std::size_t at = received.find_first_of("\r\n"); at != std::string_view::npos;
       at = received.find_first_of("\r\n", at + 1)) {
    const bool paired = received[at] == '\r' ? at + 1 == received.size() || received[at + 1] == '\n'
                                             : at > 0 && received[at - 1] == '\r';
    if (!paired) return TunnelReply::refused;
  }
  const std::size_t end = received.find("\r\n\r\n");
  if (end == std::string_view::npos) {
    return received.size() > kTunnelReplyMax ? TunnelReply::refused : TunnelReply::incomplete;
  }
  // The service speaks only after the client's TLS hello: any byte after
  // the head came from the proxy, which has no more to say.
  if (end + 4 != received.size() || received.size() > kTunnelReplyMax) return TunnelReply::refused;
  std::string_view head = received.substr(0, end + 2);
  std::optional<unsigned> status;
  for (bool first = true; !head.empty(); first = false) {
    const std::size_t line_end = head.find("\r\n");
    const std::string_view line = head.substr(0, line_end);
    head.remove_prefix(line_end + 2);
    if (first) {
      status = status_of(line);
      if (!status) return TunnelReply::refused;
    } else if (!is_header_line(line)) {
      return TunnelReply::refused;
    }
  }
  return *status >= 200 && *status <= 299 ? TunnelReply::open : TunnelReply::refused;
}

}  // namespace lumivare::capture::websocket
