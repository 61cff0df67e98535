#pragma once
// Which way a connection to the service goes when the environment names a
// proxy. Every HTTP request of the program goes the way libcurl 7.88 reads
// the environment for an https URL; the live-transcript WebSocket follows
// the same variables and rules, so that behind a proxy both reach the
// service, and where the proxy is the only way out neither goes around it.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/crypto.hpp"

namespace lumivare::capture {

// The proxy variables, read once at start-up (the program never changes
// its own environment). A variable set to the empty text counts as unset.
struct ProxyEnvironment {
  // https_proxy, else HTTPS_PROXY, else all_proxy, else ALL_PROXY; empty
  // when none is set. Its URL may carry a password.
  SecretBuffer proxy;
  // no_proxy, else NO_PROXY.
  std::string no_proxy;
};

ProxyEnvironment proxy_environment_of_process();

// An HTTP proxy to ask for a tunnel.
struct HttpProxy {
  std::string host;  // without brackets for an IPv6 literal
  std::uint16_t port = 0;
  // "Basic ..." made from the URL's user and password, percent-decoded;
  // empty when the URL names neither.
  SecretBuffer authorization;
};

// The environment names a proxy this client cannot go through: a scheme
// other than http (https, socks), or a URL that does not parse. The
// connection then fails, as a failed connect, rather than going around the
// proxy.
struct UnusableProxy {};

// The way to `host` (without brackets): direct (nothing), or through the
// proxy the environment names, unless its no_proxy list exempts the host.
std::expected<std::optional<HttpProxy>, UnusableProxy> proxy_route(const ProxyEnvironment& environment,
                                                                   std::string_view host);

// libcurl's reading of a proxy URL "[scheme://][user[:password]@]host[:port][/...]":
// no scheme means http (except for a host that libcurl takes for another
// scheme, "ftp." and the like), the scheme in any case, port 1080 when none
// is given.
std::expected<HttpProxy, UnusableProxy> parse_http_proxy(std::string_view url);

// Whether the no_proxy list `no_proxy` exempts `host`, by libcurl's rules:
// "*" alone exempts every host; otherwise names separated by commas or
// blanks. A host name matches a name equal to it or to one of its parent
// domains, in any case, leading and trailing dots ignored
// ("example.com" and ".example.com" both exempt "www.example.com", not
// "notexample.com"); an IPv4 address matches an equal address or a CIDR
// range ("10.0.0.0/8"); an IPv6 address (in its canonical form) only the
// same text. A name with a port never matches.
bool proxy_exempts(std::string_view no_proxy, std::string_view host);

}  // namespace lumivare::capture
