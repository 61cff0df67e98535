#pragma once
// Reading the addresses that sign-in deals with: the pages the service asks
// us to open in the browser, and the callback the browser sends back. The
// URL library follows RFC 3986 and refuses more than a browser would; for
// these checks that is the safe side, since an address we cannot read the
// way a browser does is never approved. Form-encoded queries are decoded
// the way browsers do ("+" is a space, percent escapes are bytes,
// ill-formed UTF-8 becomes U+FFFD), which RFC 3986 does not describe.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumivare::service {

struct ParsedUrl {
  std::string scheme;  // lower case
  // Set for schemes with a (scheme, host, port) origin: http, https, ws,
  // wss and ftp. Host in lower case, port with the default filled in.
  struct Origin {
    std::string host;
    std::uint16_t port;
    friend bool operator==(const Origin&, const Origin&) = default;
  };
  std::optional<Origin> origin;
  std::string user;                  // as written, empty when absent
  std::string password;              // as written, empty when absent
  std::string path;                  // as written; "/" for an empty path of a URL with an origin
  std::optional<std::string> query;  // without "?"; none when absent
  bool has_fragment = false;
};

// An absolute URL, or nothing when it cannot be parsed (also a URL with an
// origin whose host is empty or whose port exceeds 65535).
std::optional<ParsedUrl> parse_absolute_url(std::string_view text);

// True when both URLs have an origin and the origins are the same scheme,
// host and port.
bool same_origin(const ParsedUrl& a, const ParsedUrl& b);

// The name-value pairs of an application/x-www-form-urlencoded text, in
// order; empty sequences between "&" are skipped and a pair without "="
// has an empty value.
std::vector<std::pair<std::string, std::string>> decode_form_pairs(std::string_view query);

}  // namespace lumivare::service
