#include "service/api_url.hpp"

#include <cstdint>
#include <optional>

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "base/errors.hpp"
#include "base/text.hpp"
#include "service/service_errors.hpp"

namespace lumivare::service {

std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept {
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

namespace {

constexpr std::string_view kApiPrefix = "/api/";

bool is_hex_digit(char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

void append_percent_encoded(std::string& out, unsigned char byte) {
  static constexpr char digits[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(digits[byte >> 4]);
  out.push_back(digits[byte & 0xF]);
}

// True for a segment that URL resolution treats as "." or "..". Servers and
// browsers also decode "%2e" there, so a segment made of dots written
// either way counts.
bool is_dot_segment(std::string_view segment) noexcept {
  std::size_t dots = 0;
  for (std::size_t i = 0; i < segment.size();) {
    if (segment[i] == '.') {
      ++i;
    } else if (segment.size() - i >= 3 && segment[i] == '%' && segment[i + 1] == '2' &&
               (segment[i + 2] == 'e' || segment[i + 2] == 'E')) {
      i += 3;
    } else {
      return false;
    }
    if (++dots > 2) return false;
  }
  return dots == 1 || dots == 2;
}

bool has_dot_segment(std::string_view path) noexcept {
  const std::string_view without_query = path.substr(0, path.find('?'));
  std::size_t start = 0;
  while (start <= without_query.size()) {
    const std::size_t end = std::min(without_query.find('/', start), without_query.size());
    if (is_dot_segment(without_query.substr(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}

// The bytes that a URL parser encodes rather than refuses in a path or a
// query: controls, space, the quotation mark, angle brackets, braces and
// the other characters RFC 3986 leaves out, non-ASCII bytes, and a "%" that
// does not start an escape. The caller has already refused "#" and "\".
std::string encode_reference(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    const auto byte = static_cast<unsigned char>(path[i]);
    const bool needs_escape = byte <= 0x20 || byte >= 0x7F || byte == '"' || byte == '<' || byte == '>' ||
                              byte == '`' || byte == '{' || byte == '}' || byte == '|' || byte == '^' || byte == '[' ||
                              byte == ']';
    const bool stray_percent =
        byte == '%' && (i + 2 >= path.size() || !is_hex_digit(path[i + 1]) || !is_hex_digit(path[i + 2]));
    if (needs_escape || stray_percent) {
      append_percent_encoded(out, byte);
    } else {
      out.push_back(static_cast<char>(byte));
    }
  }
  return out;
}

struct TupleOrigin {
  std::string scheme;
  std::string host;
  std::uint16_t port;
};

// The origin of a URL; nothing when its scheme has no tuple origin. A
// special scheme without a host, or a port past 65535, makes the URL one
// that a URL parser refuses: `parsable` is cleared then.
std::optional<TupleOrigin> origin_of(const boost::urls::url_view_base& url, bool& parsable) {
  parsable = true;
  std::string scheme = ascii_lowercase(url.scheme());
  const auto fallback = default_port(scheme);
  if (!fallback) return std::nullopt;
  if (url.encoded_host().empty()) {
    parsable = false;
    return std::nullopt;
  }
  std::uint32_t port = *fallback;
  if (url.has_port() && !url.port().empty()) {
    port = 0;
    for (const char digit : url.port()) {
      port = port * 10 + static_cast<std::uint32_t>(digit - '0');
      if (port > 0xFFFF) {
        parsable = false;
        return std::nullopt;
      }
    }
  }
  return TupleOrigin{std::move(scheme), ascii_lowercase(url.encoded_host()), static_cast<std::uint16_t>(port)};
}

}  // namespace

Result<std::string> resolve_api_url(std::string_view api_origin, std::string_view path) {
  if (path.size() < kApiPrefix.size() || path.substr(0, kApiPrefix.size()) != kApiPrefix) {
    return fail(errors::invalid_api_path);
  }
  // Both characters are ASCII, and no byte of a multi-byte UTF-8 sequence
  // can equal an ASCII byte, so a byte scan finds them wherever they are.
  if (path.find_first_of("\\#") != std::string_view::npos) return fail(errors::invalid_api_path);
  if (has_dot_segment(path)) return fail(errors::invalid_api_path);

  const auto base = boost::urls::parse_absolute_uri(api_origin);
  if (!base) return fail(lumivare::errors::network_unavailable);
  bool parsable = true;
  const auto expected = origin_of(*base, parsable);
  if (!parsable) return fail(lumivare::errors::network_unavailable);
  // The path is an absolute-path reference without dot segments, so
  // reference resolution keeps the origin's scheme and authority and takes
  // the path and query as they are. It is joined here rather than by the
  // URL library, whose resolution decodes "%2F" into a real "/" and would
  // let an encoded id add path segments.
  const std::string encoded = encode_reference(path);
  if (!boost::urls::parse_relative_ref(encoded)) return fail(lumivare::errors::network_unavailable);
  std::string joined_text(base->scheme());
  joined_text += ':';
  if (base->has_authority()) {
    joined_text += "//";
    joined_text += base->encoded_authority();
  }
  joined_text += encoded;
  const auto joined = boost::urls::parse_absolute_uri(joined_text);
  if (!joined) return fail(lumivare::errors::network_unavailable);

  const auto actual = origin_of(*joined, parsable);
  if (!parsable) return fail(lumivare::errors::network_unavailable);
  if (!expected || !actual || expected->scheme != actual->scheme || expected->host != actual->host ||
      expected->port != actual->port) {
    return fail(errors::invalid_api_origin);
  }
  if (!joined->encoded_user().empty() || !joined->encoded_password().empty()) return fail(errors::invalid_api_origin);
  return joined_text;
}

std::string api_path_segment(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(c);
    } else {
      append_percent_encoded(out, static_cast<unsigned char>(c));
    }
  }
  return out;
}

std::chrono::seconds api_request_timeout(std::string_view path) noexcept {
  return path == "/api/qa" ? std::chrono::seconds(95) : std::chrono::seconds(25);
}

}  // namespace lumivare::service
