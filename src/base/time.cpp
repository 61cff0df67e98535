/*
 * Converts between clock instants and RFC 3339 text. Formatting splits an instant into whole
 * seconds for the calendar fields and a millisecond remainder. Parsing moves one cursor from left
 * to right through two small helpers, gives up at the first mismatch, and adds the fields up only
 * once the whole text has been consumed.
 */
#include "base/time.hpp"

#include <ctime>

#include <fmt/format.h>

namespace lumivare {

std::string format_rfc3339(std::chrono::system_clock::time_point when) {
  // Flooring rounds towards the past, so the remainder is never negative: 1 ms before the epoch
  // becomes second -1 with fraction 999.
  const auto milliseconds = std::chrono::floor<std::chrono::milliseconds>(when);
  const auto seconds = std::chrono::floor<std::chrono::seconds>(milliseconds);
  const std::time_t whole = std::chrono::system_clock::to_time_t(seconds);
  std::tm utc{};
  gmtime_r(&whole, &utc);
  const auto fraction = (milliseconds - seconds).count();
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                     utc.tm_hour, utc.tm_min, utc.tm_sec, fraction);
}

std::string now_rfc3339() { return format_rfc3339(std::chrono::system_clock::now()); }

namespace {

// `count` decimal digits at `at`; advances past them.
std::optional<int> read_digits(std::string_view text, std::size_t& at, std::size_t count) noexcept {
  // On failure `at` stays where it was. Callers ask for at most four digits, so `value` cannot
  // overflow.
  if (text.size() < at + count) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[at + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  at += count;
  return value;
}

bool expect(std::string_view text, std::size_t& at, char wanted) noexcept {
  if (at >= text.size() || text[at] != wanted) return false;
  ++at;
  return true;
}

}  // namespace

std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> parse_rfc3339(std::string_view text) noexcept {
  using namespace std::chrono;
  std::size_t at = 0;
  const auto year = read_digits(text, at, 4);
  if (!year || !expect(text, at, '-')) return std::nullopt;
  const auto month = read_digits(text, at, 2);
  if (!month || !expect(text, at, '-')) return std::nullopt;
  const auto day = read_digits(text, at, 2);
  if (!day || at >= text.size() || (text[at] != 'T' && text[at] != 't')) return std::nullopt;
  ++at;
  const auto hour = read_digits(text, at, 2);
  if (!hour || !expect(text, at, ':')) return std::nullopt;
  const auto minute = read_digits(text, at, 2);
  if (!minute || !expect(text, at, ':')) return std::nullopt;
  const auto second = read_digits(text, at, 2);
  // Second 60 is let through and carried by the final sum: 23:59:60 becomes 00:00:00 of the next
  // day.
  if (!second || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  const year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                            std::chrono::day(static_cast<unsigned>(*day))};
  // Catches what two digits alone allow, such as month 13 or 29 February in a common year.
  if (!date.ok()) return std::nullopt;
  std::int64_t nanos = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    std::size_t digits = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      // Digits past the ninth are consumed but dropped, which truncates and keeps `nanos` below
      // one second.
      if (digits < 9) nanos = nanos * 10 + (text[at] - '0');
      ++digits;
      ++at;
    }
    if (digits == 0) return std::nullopt;
    // Scales short fractions up: ".123" gives 123, then six more factors of ten make 123000000.
    for (std::size_t i = digits; i < 9; ++i) nanos *= 10;
  }
  int offset_minutes = 0;
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    const int sign = text[at] == '-' ? -1 : 1;
    ++at;
    const auto offset_hours = read_digits(text, at, 2);
    if (!offset_hours || !expect(text, at, ':')) return std::nullopt;
    const auto offset_mins = read_digits(text, at, 2);
    if (!offset_mins || *offset_hours > 23 || *offset_mins > 59) return std::nullopt;
    // The sign applies to hours and minutes together, so -00:30 gives -30 although its hour field
    // is zero.
    offset_minutes = sign * (*offset_hours * 60 + *offset_mins);
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  // Local time is ahead of UTC by the offset, hence the subtraction: 20:00+01:00 is 19:00 UTC.
  return sys_days(date) + hours(*hour) + minutes(*minute) + seconds(*second) + nanoseconds(nanos) -
         minutes(offset_minutes);
}

}  // namespace lumivare
