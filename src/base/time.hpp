#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace lumivare {

// UTC time as RFC 3339 text with three fractional digits and "Z",
// e.g. "2026-12-15T20:53:28.123Z".
std::string format_rfc3339(std::chrono::system_clock::time_point when);
std::string now_rfc3339();

// An RFC 3339 date-time ("2026-12-15T20:53:28.123456789+01:00"; "T" and
// "Z" in either case, any number of fraction digits, nanoseconds kept) as
// a UTC instant; nothing when the text is anything else or names no real
// day. A leap second counts as the next second.
std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> parse_rfc3339(std::string_view text) noexcept;

}  // namespace lumivare
