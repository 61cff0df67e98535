#pragma once
// One stored version of a transcript segment, the same record in memory,
// in live-transcript.ndjson and in replies, with its validity rule and its
// line form.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lumivare::capture {

struct Segment {
  std::string id;
  std::string text;
  std::optional<std::uint64_t> startMs;
  std::optional<std::uint64_t> endMs;
  std::uint64_t sequence = 0;

  friend bool operator==(const Segment&, const Segment&) = default;
};

// A transcript message of the service: interim text (final false) or a
// finished segment.
struct TranscriptMessage {
  std::string segmentId;
  std::string text;
  bool final = false;
  std::optional<std::uint64_t> startMs;
  std::optional<std::uint64_t> endMs;
};

// The longest segment text, in UTF-16 code units.
inline constexpr std::size_t kMaxSegmentTextUnits = 8000;
// The latest segment time: four hours and one second.
inline constexpr std::uint64_t kMaxSegmentMs = 14'401'000;

// A UUID (any of its four spellings) before the last colon, 1 to 10 ASCII
// digits after it.
bool segment_id_is_valid(std::string_view id) noexcept;
// The text's length and the times, shared by stored segments and the
// service's transcript messages.
bool segment_text_and_times_are_valid(std::string_view text, std::optional<std::uint64_t> start_ms,
                                      std::optional<std::uint64_t> end_ms) noexcept;
// The whole rule: id, text, times and a sequence of at least 1.
bool segment_is_valid(const Segment& segment) noexcept;

// {"id":..,"text":..,"startMs":..|null,"endMs":..|null,"sequence":..}
// without the line's "\n".
std::string segment_to_ndjson_line(const Segment& segment);

// One line (without its "\n"): exactly those members, "startMs" and
// "endMs" optional (null means absent). The error describes the mismatch.
std::expected<Segment, std::string> parse_segment_line(std::string_view line);

// The reply form: {"endMs","id","sequence","startMs","text"}, null for an
// absent time.
nlohmann::json serialize_segment(const Segment& segment);

}  // namespace lumivare::capture
