#pragma once
// Where a service request may go: the API path rules and the join of a path
// with the service API origin. Nothing here sends anything.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/command_error.hpp"

namespace lumivare::service {

// The joined absolute URL of `path` on `api_origin`, or:
// - invalid_api_path when the path does not begin with "/api/", holds a
//   backslash or "#", or holds a dot segment ("." or "..", also written
//   with %2e): resolving dot segments could walk the request out of /api/;
// - network_unavailable when the origin or the joined URL cannot be parsed;
// - invalid_api_origin when the joined URL is of another origin or carries
//   a user name or password.
// Characters that may not appear raw in a URL (space, quotation marks,
// braces, non-ASCII and the like) are percent-encoded on the way.
Result<std::string> resolve_api_url(std::string_view api_origin, std::string_view path);

// One path segment made from an id or another value that the program did
// not write itself: every byte but ASCII letters, digits, "-", ".", "_" and
// "~" is percent-encoded, so the value can never add a segment, a query or
// a fragment. A value made only of dots stays a dot segment and is refused
// by resolve_api_url.
std::string api_path_segment(std::string_view value);

// The time limit of a request to `path`: 95 s for exactly "/api/qa" (the
// questions wait for an answer), 25 s for everything else.
std::chrono::seconds api_request_timeout(std::string_view path) noexcept;

// The schemes whose URLs have a (scheme, host, port) origin, with their
// default ports. Every other scheme has an opaque origin that equals
// nothing, not even itself.
std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept;

}  // namespace lumivare::service
