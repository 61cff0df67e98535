#include "capture/live_websocket/proxy_route.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>

#include <array>
#include <charconv>
#include <climits>

#include "base/environment.hpp"
#include "base/form_encoding.hpp"
#include "base/text.hpp"

namespace lumivare::capture {
namespace {

constexpr std::uint16_t kDefaultProxyPort = 1080;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool starts_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equal_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

std::optional<std::string_view> first_set(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (auto value = environment_value(name)) return value;
  }
  return std::nullopt;
}

// `text` percent-decoded into `out`. A decoded control character makes the
// URL unusable, as libcurl refuses it too.
bool decode_credential(std::string_view text, SecretBuffer& out) {
  std::string decoded = percent_decode(text);  // no longer than `text`: never reallocated
  bool usable = true;
  for (const char c : decoded) usable = usable && static_cast<unsigned char>(c) >= 0x20;
  if (usable) out.append(decoded);
  wipe(decoded.data(), decoded.size());
  return usable;
}

// Appends the standard Base64 of `bytes`, through a small block on the
// stack that is wiped afterwards, so no unwiped copy of a secret is left.
void append_base64(SecretBuffer& out, std::string_view bytes) {
  constexpr std::size_t kInBlock = 48;  // a multiple of 3: blocks encode independently
  std::array<unsigned char, kInBlock / 3 * 4 + 1> encoded{};
  for (std::size_t at = 0; at < bytes.size(); at += kInBlock) {
    const std::string_view block = bytes.substr(at, kInBlock);
    const int length = EVP_EncodeBlock(encoded.data(), reinterpret_cast<const unsigned char*>(block.data()),
                                       static_cast<int>(block.size()));
    out.append(std::string_view(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(length)));
  }
  wipe(encoded.data(), encoded.size());
}

bool is_host_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

// The host part of an authority: "[v6]" or a name or IPv4 address; what
// follows it (":port" or nothing) is left in `rest`.
std::optional<std::string> read_host(std::string_view authority, std::string_view& rest) {
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string literal(authority.substr(1, close - 1));
    in6_addr address{};
    if (::inet_pton(AF_INET6, literal.c_str(), &address) != 1) return std::nullopt;
    rest = authority.substr(close + 1);
    return literal;
  }
  const std::size_t colon = authority.find(':');
  const std::string_view name = authority.substr(0, colon);
  if (name.empty()) return std::nullopt;
  for (const char c : name) {
    if (!is_host_name_char(c)) return std::nullopt;
  }
  rest = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
  return std::string(name);
}

// The text libcurl compares no_proxy names with: an IPv6 literal in its
// canonical form, anything else as it is.
std::string comparable_host(std::string_view host) {
  const std::string text(host);
  in6_addr address{};
  if (::inet_pton(AF_INET6, text.c_str(), &address) != 1) return text;
  std::array<char, INET6_ADDRSTRLEN> canonical{};
  if (::inet_ntop(AF_INET6, &address, canonical.data(), canonical.size()) == nullptr) return text;
  return std::string(canonical.data());
}

// A no_proxy name against a host name (not an address).
bool name_matches(std::string_view token, std::string_view name) {
  if (!token.empty() && token.back() == '.') token.remove_suffix(1);
  if (!token.empty() && token.front() == '.') token.remove_prefix(1);
  if (token.size() == name.size()) return equal_ignoring_ascii_case(token, name);
  if (token.size() > name.size()) return false;
  // A parent domain: the name ends in "." followed by the token.
  return name[name.size() - token.size() - 1] == '.' &&
         equal_ignoring_ascii_case(token, name.substr(name.size() - token.size()));
}

// The network bits after a slash as C's atoi reads them; a value no range
// can have (negative, too large) becomes one that matches nothing.
unsigned int cidr_bits(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  unsigned int bits = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), bits);
  (void)end;
  if (error == std::errc::result_out_of_range || (negative && bits != 0)) return UINT_MAX;
  return bits;
}

// A no_proxy name against an IPv4 address: an equal address, or a range
// "address/bits".
bool address_matches(std::string_view token, const in_addr& host) {
  constexpr std::size_t kLongestToken = 127;
  if (token.size() > kLongestToken) return false;
  const std::size_t slash = token.find('/');
  const unsigned int bits = slash == std::string_view::npos ? 0 : cidr_bits(token.substr(slash + 1));
  const std::string network(token.substr(0, slash));
  in_addr check{};
  if (bits > 32 || ::inet_pton(AF_INET, network.c_str(), &check) != 1) return false;
  if (bits == 0 || bits == 32) return check.s_addr == host.s_addr;
  const std::uint32_t mask = 0xffffffffU << (32 - bits);
  return ((ntohl(check.s_addr) ^ ntohl(host.s_addr)) & mask) == 0;
}

}  // namespace

ProxyEnvironment proxy_environment_of_process() {
  ProxyEnvironment environment;
  if (auto proxy = first_set({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})) {
    environment.proxy = SecretBuffer(*proxy);
  }
  if (auto no_proxy = first_set({"no_proxy", "NO_PROXY"})) environment.no_proxy = std::string(*no_proxy);
  return environment;
}

std::expected<HttpProxy, UnusableProxy> parse_http_proxy(std::string_view url) {
  const auto unusable = std::unexpected(UnusableProxy{});
  for (const char c : url) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return unusable;
  }
  std::string_view rest = url;
  const std::size_t scheme_end = url.find("://");
  const bool scheme_given = scheme_end != std::string_view::npos;
  if (scheme_given) {
    if (!equal_ignoring_ascii_case(url.substr(0, scheme_end), "http")) return unusable;
    rest = url.substr(scheme_end + 3);
  }
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  std::string_view host_port = authority;
  std::optional<std::string_view> userinfo;
  if (const std::size_t at = authority.find('@'); at != std::string_view::npos) {
    userinfo = authority.substr(0, at);
    host_port = authority.substr(at + 1);
  }
  std::string_view after_host;
  auto host = read_host(host_port, after_host);
  if (!host) return unusable;
  if (!scheme_given) {
    // libcurl guesses the scheme of these host names from their first label
    // and then refuses them as a proxy of another kind.
    for (const std::string_view other : {"ftp.", "dict.", "ldap.", "imap.", "smtp.", "pop3."}) {
      if (starts_ignoring_case(*host, other)) return unusable;
    }
  }
  HttpProxy proxy;
  proxy.host = std::move(*host);
  proxy.port = kDefaultProxyPort;
  if (!after_host.empty()) {
    if (after_host.front() != ':') return unusable;
    const std::string_view digits = after_host.substr(1);
    if (!digits.empty()) {
      const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), proxy.port);
      if (error != std::errc() || end != digits.data() + digits.size()) return unusable;
    }
  }
  if (userinfo) {
    const std::size_t colon = userinfo->find(':');
    SecretBuffer credentials;
    if (!decode_credential(userinfo->substr(0, colon), credentials)) return unusable;
    credentials.append(":");
    if (colon != std::string_view::npos && !decode_credential(userinfo->substr(colon + 1), credentials)) {
      return unusable;
    }
    proxy.authorization.append("Basic ");
    append_base64(proxy.authorization, credentials.view());
  }
  return proxy;
}

bool proxy_exempts(std::string_view no_proxy, std::string_view host) {
  if (host.empty() || no_proxy.empty()) return false;
  if (no_proxy == "*") return true;
  std::string name = comparable_host(host);
  in_addr address{};
  const bool is_ipv4 = ::inet_pton(AF_INET, name.c_str(), &address) == 1;
  if (!is_ipv4 && name.back() == '.') name.pop_back();
  std::size_t at = 0;
  while (at < no_proxy.size()) {
    if (is_blank(no_proxy[at]) || no_proxy[at] == ',') {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < no_proxy.size() && !is_blank(no_proxy[end]) && no_proxy[end] != ',') ++end;
    const std::string_view token = no_proxy.substr(at, end - at);
    if (is_ipv4 ? address_matches(token, address) : name_matches(token, name)) return true;
    at = end;
  }
  return false;
}

std::expected<std::optional<HttpProxy>, UnusableProxy> proxy_route(const ProxyEnvironment& environment,
                                                                   std::string_view host) {
  if (environment.proxy.empty() || proxy_exempts(environment.no_proxy, host)) return std::optional<HttpProxy>();
  auto proxy = parse_http_proxy(environment.proxy.view());
  if (!proxy) return std::unexpected(proxy.error());
  return std::optional<HttpProxy>(std::move(*proxy));
}

}  // namespace lumivare::capture
