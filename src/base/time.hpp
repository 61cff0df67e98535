#pragma once

#include <chrono>
#include <string>

namespace lumivare {

// UTC time as RFC 3339 text with three fractional digits and "Z",
// e.g. "2026-12-15T20:53:28.123Z".
std::string format_rfc3339(std::chrono::system_clock::time_point when);
std::string now_rfc3339();

}  // namespace lumivare
