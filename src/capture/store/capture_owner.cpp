/*
 * Checks by form alone whether an owner's origin and ids are acceptable. The origin check cuts the
 * text from the outside in (scheme, path, then port) and hands what is left to the host check, so
 * each helper sees only its own piece. Nothing is looked up or normalized: a host passes by its
 * characters, and the caller's text stays as it is.
 */
#include "capture/store/capture_owner.hpp"

#include "base/errors.hpp"

namespace lumivare::capture {
namespace {

constexpr std::size_t kMaxOwnerIdBytes = 200;

bool is_ascii_alnum(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_hex_digit(char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Only `text` is folded, so `lower` must already be in lower case: "HTTPS" matches "https", but a
// capital in `lower` would match nothing.
bool equals_ascii_case_insensitive(std::string_view text, std::string_view lower) noexcept {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// A domain name or IPv4 address, or an IPv6 address in brackets. Non-ASCII
// bytes stand for an international domain name.
bool is_host(std::string_view host) noexcept {
  if (host.empty()) return false;
  if (host.front() == '[') {
    // The shortest address in brackets is "[::]", four characters.
    if (host.size() < 4 || host.back() != ']') return false;
    for (const char c : host.substr(1, host.size() - 2)) {
      if (!is_hex_digit(c) && c != ':' && c != '.') return false;
    }
    return true;
  }
  for (const char c : host) {
    const auto byte = static_cast<unsigned char>(c);
    if (!is_ascii_alnum(c) && c != '-' && c != '.' && c != '_' && c != '~' && byte < 0x80) return false;
  }
  return true;
}

bool is_port(std::string_view port) noexcept {
  // An empty port after ":" means the default one.
  if (port.size() > 5) return false;
  // Five digits at most keep the value at 99999 or below, so it cannot overflow before the
  // comparison with 65535.
  unsigned value = 0;
  for (const char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 65535;
}

}  // namespace

bool is_https_origin_url(std::string_view text) noexcept {
  const auto separator = text.find("://");
  if (separator == std::string_view::npos || !equals_ascii_case_insensitive(text.substr(0, separator), "https")) {
    return false;
  }
  const std::string_view rest = text.substr(separator + 3);
  const auto path_start = rest.find('/');
  const std::string_view authority = rest.substr(0, path_start);
  const std::string_view path = path_start == std::string_view::npos ? std::string_view() : rest.substr(path_start);
  if (!path.empty() && path != "/") return false;  // also refuses a query or fragment after a path

  // No user name or password, no query, no fragment.
  if (authority.find_first_of("@?#") != std::string_view::npos) return false;

  std::string_view host = authority;
  const auto closing = authority.rfind(']');
  const auto colon = authority.rfind(':');
  // A colon starts the port only after the closing bracket: "[::1]:8443" gives port 8443 and host
  // "[::1]", while in "[::1]" the last colon is part of the address and the host stays whole.
  if (colon != std::string_view::npos && (closing == std::string_view::npos || colon > closing)) {
    if (!is_port(authority.substr(colon + 1))) return false;
    host = authority.substr(0, colon);
  }
  return is_host(host);
}

Result<void> validate_capture_owner(const CaptureOwner& owner) {
  const auto id_ok = [](const std::string& id) { return !id.empty() && id.size() <= kMaxOwnerIdBytes; };
  if (!is_https_origin_url(owner.apiOrigin) || !id_ok(owner.accountId) || !id_ok(owner.userId)) {
    return fail(errors::capture_not_found);
  }
  return {};
}

}  // namespace lumivare::capture
