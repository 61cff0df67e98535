/*
 * Checks that parse_rfc3339 turns accepted spellings into one UTC instant with nanosecond
 * precision and refuses near misses, and that format_rfc3339's output parses back to the same
 * instant.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "base/time.hpp"

namespace lumivare {
namespace {

using namespace std::chrono;

TEST(Rfc3339, ReadsOffsetsFractionsAndEitherCase) {
  const auto base = sys_days(year(2026) / December / 15) + hours(20) + minutes(53) + seconds(28);
  struct Case {
    const char* text;
    sys_time<nanoseconds> want;
  };
  // Offsets are subtracted to reach UTC: 21:53:28+01:00 and 19:23:28-01:30 are both 20:53:28Z. A
  // tenth fraction digit is dropped, and second 60 rolls over to the next midnight, here into
  // 2027.
  const Case cases[] = {
      {"2026-12-15T20:53:28Z", base},
      {"2026-12-15t20:53:28z", base},
      {"2026-12-15T20:53:28.123Z", base + milliseconds(123)},
      {"2026-12-15T20:53:28.123456789Z", base + nanoseconds(123456789)},
      {"2026-12-15T20:53:28.1234567891Z", base + nanoseconds(123456789)},
      {"2026-12-15T21:53:28+01:00", base},
      {"2026-12-15T19:23:28-01:30", base},
      {"2026-12-31T23:59:60Z", sys_days(year(2027) / January / 1)},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_rfc3339(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(*parsed, c.want) << c.text;
  }
  // Five milliseconds need leading zeros in the fraction; losing them would read back as 500 ms.
  EXPECT_EQ(parse_rfc3339(format_rfc3339(system_clock::time_point(base + milliseconds(5)))), base + milliseconds(5));
}

TEST(Rfc3339, RefusesEverythingElse) {
  // Apart from the empty text, each row bends one rule, such as an offset without its colon, a
  // one-digit month, or a day the calendar lacks.
  const char* refused[] = {"",
                           "2026-12-15",
                           "2026-12-15T20:53:28",
                           "2026-12-15 20:53:28Z",
                           "2026-02-30T20:53:28Z",
                           "2026-12-15T24:00:00Z",
                           "2026-12-15T20:60:00Z",
                           "2026-12-15T20:53:28.Z",
                           "2026-12-15T20:53:28+0100",
                           "2026-12-15T20:53:28Z ",
                           "+2026-12-15T20:53:28Z",
                           "2026-1-15T20:53:28Z"};
  for (const char* text : refused) EXPECT_FALSE(parse_rfc3339(text).has_value()) << text;
}

}  // namespace
}  // namespace lumivare
