/*
 * Checks transcript segments and converts them between memory, the lines of the transcript file
 * and the JSON of a reply. segment_to_ndjson_line and parse_segment_line are the two directions of
 * one format with the same five members, so a change to one needs the same change in the other.
 * The parser checks shape and types only; the limits on ids, text and times are in
 * segment_is_valid, a separate call.
 */
#include "capture/live/transcript_segment.hpp"

#include <array>

#include "base/crypto.hpp"
#include "base/json_record.hpp"
#include "base/json_writer.hpp"
#include "base/pass_on.hpp"
#include "base/strict_json.hpp"
#include "base/text.hpp"

namespace lumivare::capture {

// The form is a UUID, a colon and one to ten digits, split at the last colon. Leading zeros pass,
// and the highest number is 9999999999.
bool segment_id_is_valid(std::string_view id) noexcept {
  const std::size_t colon = id.rfind(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view number = id.substr(colon + 1);
  if (number.empty() || number.size() > 10) return false;
  for (const char c : number) {
    if (c < '0' || c > '9') return false;
  }
  return is_uuid_text(id.substr(0, colon));
}

bool segment_text_and_times_are_valid(std::string_view text, std::optional<std::uint64_t> start_ms,
                                      std::optional<std::uint64_t> end_ms) noexcept {
  // Counted in UTF-16 units, so a character outside the Basic Multilingual Plane, such as most
  // emoji, takes two.
  if (utf16_length(text) > kMaxSegmentTextUnits) return false;
  if (start_ms.has_value() != end_ms.has_value()) return false;
  // Start may equal end, and the limit itself is allowed. Bounding the end bounds the start too.
  return !start_ms || (*start_ms <= *end_ms && *end_ms <= kMaxSegmentMs);
}

bool segment_is_valid(const Segment& segment) noexcept {
  // A segment with sequence 0 could not be paged, as the first page takes sequences above 0.
  return segment.sequence != 0 && segment_id_is_valid(segment.id) &&
         segment_text_and_times_are_valid(segment.text, segment.startMs, segment.endMs);
}

std::string segment_to_ndjson_line(const Segment& segment) {
  // Written member by member: the line's member order is fixed.
  JsonWriter writer(segment.text.size() + segment.id.size() + 80);
  writer.begin_object()
      .key("id")
      .string(segment.id)
      .key("text")
      .string(segment.text)
      .key("startMs")
      .optional_u64(segment.startMs)
      .key("endMs")
      .optional_u64(segment.endMs)
      .key("sequence")
      .u64(segment.sequence)
      .end_object();
  return writer.take();
}

std::expected<Segment, std::string> parse_segment_line(std::string_view line) {
  auto parsed = parse_strict_json(line);
  if (!parsed) return std::unexpected(std::move(parsed.error().description));
  auto record = read_record(*parsed);
  if (!record) return pass_on(record);
  static constexpr std::array<std::string_view, 5> kMembers{"id", "text", "startMs", "endMs", "sequence"};
  if (auto known = record->refuse_unknown_members(kMembers); !known) return pass_on(known);
  Segment segment;
  auto id = record->required_string("id");
  if (!id) return pass_on(id);
  auto text = record->required_string("text");
  if (!text) return pass_on(text);
  auto start = record->optional_u64("startMs");
  if (!start) return pass_on(start);
  auto end = record->optional_u64("endMs");
  if (!end) return pass_on(end);
  auto sequence = record->required_u64("sequence");
  if (!sequence) return pass_on(sequence);
  // Filled by position, so the order here must follow the fields of Segment.
  return Segment{std::move(*id), std::move(*text), *start, *end, *sequence};
}

nlohmann::json serialize_segment(const Segment& segment) {
  const auto time = [](std::optional<std::uint64_t> ms) { return ms ? nlohmann::json(*ms) : nlohmann::json(nullptr); };
  // Missing times become null instead of being left out. nlohmann::json sorts its keys, so this
  // form cannot give the file's order, which puts id first.
  return {{"endMs", time(segment.endMs)},
          {"id", segment.id},
          {"sequence", segment.sequence},
          {"startMs", time(segment.startMs)},
          {"text", segment.text}};
}

}  // namespace lumivare::capture
