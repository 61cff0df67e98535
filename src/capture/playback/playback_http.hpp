#pragma once
// The playback server's request grammar and response heads. The server
// serves one kind of request, GET or HEAD of "/{token}", so the head is
// judged by these narrow rules rather than a general HTTP parser; every
// refusal is a fixed status with an empty body.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace lumivare::capture {

enum class PlaybackMethod : std::uint8_t { get, head };

struct PlaybackRequest {
  PlaybackMethod method = PlaybackMethod::get;
  std::string token;
  std::optional<std::string> range;
  std::optional<std::string> origin;
};

// Judges a complete head (every byte up to and including its first blank
// line), in this order: ASCII, the request line (400, then 405 for another
// method, then 404 for a target that is not "/" and a canonical version-4
// UUID), the header lines (400), Host (400) and Origin (403). The request,
// or the status to refuse it with.
std::expected<PlaybackRequest, int> judge_playback_head(std::string_view head, std::uint16_t port);

// True without an Origin, or for one of the page's own origins.
bool is_allowed_playback_origin(std::optional<std::string_view> origin) noexcept;

enum class RangeKind : std::uint8_t { whole, part, unsatisfiable };

struct PlaybackRange {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  RangeKind kind = RangeKind::whole;
  friend bool operator==(const PlaybackRange&, const PlaybackRange&) = default;
};

// A single "bytes=" range of a file of `size` bytes; anything else that is
// present is unsatisfiable.
PlaybackRange parse_playback_range(std::optional<std::string_view> range, std::uint64_t size);

// A response head: status line, the fixed headers, the CORS pair when
// `origin` is given, `headers` (each line ending in CRLF) and the blank
// line.
std::string write_playback_status(int code, std::optional<std::string_view> origin, std::string_view headers);

}  // namespace lumivare::capture
