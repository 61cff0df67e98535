/*
 * Splits an absolute address into the parts that sign-in compares, using Boost.URL, and passes
 * form queries to form_decode. Scheme and host are lowercased and the default port is filled in
 * while parsing, so same_origin can compare plain values.
 */
#include "service/commands/sign_in_url.hpp"

#include "base/form_encoding.hpp"

#include <algorithm>

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "base/text.hpp"
#include "service/api_url.hpp"

namespace lumivare::service {

std::optional<ParsedUrl> parse_absolute_url(std::string_view text) {
  // A URI with an optional fragment (RFC 3986 "URI", not "absolute-URI").
  const auto url = boost::urls::parse_uri(text);
  if (!url) return std::nullopt;
  ParsedUrl parsed;
  parsed.scheme = ascii_lowercase(url->scheme());
  if (const auto fallback = default_port(parsed.scheme)) {
    if (!url->has_authority() || url->encoded_host().empty()) return std::nullopt;
    std::uint32_t port = *fallback;
    // A colon with no digits after it keeps the scheme's default port.
    if (url->has_port() && !url->port().empty()) {
      port = 0;
      for (const char digit : url->port()) {
        port = port * 10 + static_cast<std::uint32_t>(digit - '0');
        // Testing after each digit keeps the value at 65535 or less before the next
        // multiplication, so it cannot wrap: 65536 is refused at its last digit, and a longer
        // number once it passes the limit.
        if (port > 0xFFFF) return std::nullopt;
      }
    }
    parsed.origin = ParsedUrl::Origin{ascii_lowercase(url->encoded_host()), static_cast<std::uint16_t>(port)};
  }
  parsed.user = std::string(url->encoded_user());
  parsed.password = std::string(url->encoded_password());
  parsed.path = std::string(url->encoded_path());
  if (parsed.origin && parsed.path.empty()) parsed.path = "/";
  if (url->has_query()) parsed.query = std::string(url->encoded_query());
  parsed.has_fragment = url->has_fragment();
  return parsed;
}

bool same_origin(const ParsedUrl& a, const ParsedUrl& b) {
  return a.origin && b.origin && a.scheme == b.scheme && *a.origin == *b.origin;
}

std::vector<std::pair<std::string, std::string>> decode_form_pairs(std::string_view query) {
  return form_decode(query);
}

}  // namespace lumivare::service
