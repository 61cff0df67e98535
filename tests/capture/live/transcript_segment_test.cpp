/*
 * Tests the rules for a single segment: which ids, times and texts are valid, and how a segment is
 * written as one JSON line and read back. Each test passes values straight in and shares no state
 * with the others. Reading a line and validating a segment are separate steps, as the parser
 * accepts the id "a", which has no uuid or number.
 */
#include <gtest/gtest.h>

#include <string>

#include "capture/live/transcript_segment.hpp"

namespace lumivare::capture {
namespace {

const std::string kUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

TEST(SegmentIds, TakeAUuidInAnySpellingAndOneToTenDigits) {
  struct Case {
    std::string id;
    bool valid;
  };
  // The part after the last colon must be digits and the part before it a uuid. In the ":1:2" case
  // the number is 2, and what remains ends in ":1", which is no uuid.
  const Case cases[] = {
      {kUuid + ":1", true},
      {kUuid + ":0000000001", true},    // 10 digits, leading zeros
      {kUuid + ":00000000001", false},  // 11 digits
      {kUuid + ":", false},
      {kUuid + ":1a", false},
      {kUuid + ":-1", false},
      {"0F8FAD5BD9CB469FA16570867728950E:7", true},
      {"{" + kUuid + "}:7", true},
      {"URN:uuid:" + kUuid + ":7", true},  // the last colon counts
      {kUuid, false},
      {"not-a-uuid:1", false},
      {kUuid + ":1:2", false},
  };
  for (const Case& c : cases) EXPECT_EQ(segment_id_is_valid(c.id), c.valid) << c.id;
}

TEST(Segments, TimesComeTogetherInOrderWithinFourHoursAndASecond) {
  Segment segment{kUuid + ":1", "hello", std::nullopt, std::nullopt, 1};
  EXPECT_TRUE(segment_is_valid(segment));
  segment.startMs = 5;
  EXPECT_FALSE(segment_is_valid(segment));  // start without end
  segment.endMs = 4;
  EXPECT_FALSE(segment_is_valid(segment));
  // The limit itself is still allowed, and one millisecond more is refused.
  segment.endMs = kMaxSegmentMs;
  EXPECT_TRUE(segment_is_valid(segment));
  segment.endMs = kMaxSegmentMs + 1;
  EXPECT_FALSE(segment_is_valid(segment));
  // A new segment without times, so that the end time over the limit cannot be what gets it
  // refused.
  segment = Segment{kUuid + ":1", "", std::nullopt, std::nullopt, 0};
  EXPECT_FALSE(segment_is_valid(segment));  // sequence 0
}

TEST(Segments, TextIsCountedInUtf16Units) {
  std::string bmp;
  for (int i = 0; i < 8000; ++i) bmp += "\xE2\x82\xAC";  // U+20AC, one unit
  EXPECT_TRUE(segment_is_valid({kUuid + ":1", bmp, std::nullopt, std::nullopt, 1}));
  // Both texts have 8000 code points, so counting those could not tell them apart: the first makes
  // 8000 units and passes, the second 16000 and is refused.
  std::string astral;
  for (int i = 0; i < 8000; ++i) astral += "\xF0\x9F\x98\x80";  // U+1F600, two units
  EXPECT_FALSE(segment_is_valid({kUuid + ":1", astral, std::nullopt, std::nullopt, 1}));
}

TEST(SegmentLines, AreWrittenCompactInTheirFixedOrder) {
  EXPECT_EQ(segment_to_ndjson_line({kUuid + ":1", "Hi \"there\"\n", 10, 250, 3}),
            R"({"id":")" + kUuid + R"(:1","text":"Hi \"there\"\n","startMs":10,"endMs":250,"sequence":3})");
  // Absent times are written as null instead of being left out, and non-ASCII text stays as plain
  // UTF-8 without escapes.
  EXPECT_EQ(segment_to_ndjson_line({kUuid + ":2", "caf\xC3\xA9", std::nullopt, std::nullopt, 1}),
            R"({"id":")" + kUuid + R"(:2","text":"café","startMs":null,"endMs":null,"sequence":1})");
}

TEST(SegmentLines, ReadBackStrictly) {
  const Segment segment{kUuid + ":1", "x", 1, 2, 9};
  EXPECT_EQ(parse_segment_line(segment_to_ndjson_line(segment)), segment);
  // Member order is free and the times may be missing.
  const auto without_times = parse_segment_line(R"({"sequence":1,"text":"t","id":"a"})");
  ASSERT_TRUE(without_times.has_value());
  EXPECT_FALSE(without_times->startMs.has_value());
  // A lenient JSON reader would let some of these through, for example by keeping one of two ids
  // or by turning 1.0 into 1.
  const char* refused[] = {
      R"({"id":"a","text":"t","sequence":1,"extra":0})",
      R"({"id":"a","text":"t","sequence":1,"id":"b"})",
      R"({"id":"a","text":"t"})",
      R"({"id":"a","text":5,"sequence":1})",
      R"({"id":"a","text":"t","sequence":1.0})",
      R"({"id":"a","text":"t","sequence":-1})",
      R"({"id":"a","text":"t","sequence":1} x)",
      R"(["a","t",1])",
      "",
  };
  for (const char* line : refused) EXPECT_FALSE(parse_segment_line(line).has_value()) << line;
}

}  // namespace
}  // namespace lumivare::capture
