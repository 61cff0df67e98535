// preferences.json through its strict reader, as start-up reads it, and
// the same bytes as the page's argument of desktop_set_preferences (strict
// JSON, then the preferences reader). What either accepts is written and
// reads back to the same preferences.

#include "base/strict_json.hpp"
#include "core/preferences.hpp"
#include "fuzz_check.hpp"

using namespace lumivare;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  if (auto stored = read_stored_preferences(text)) {
    const std::string written = stored_preferences_text(*stored);
    auto again = read_stored_preferences(written);
    fuzz::check(again.has_value(), "the reader refuses what the writer wrote");
    fuzz::check(*again == *stored, "the preferences read back differ");
  }
  auto argument = parse_strict_json(text);
  if (!argument) return 0;
  auto preferences = read_preferences(*argument);
  if (!preferences) return 0;
  auto again = read_preferences(preferences_to_json(*preferences));
  fuzz::check(again.has_value() && *again == *preferences, "the preferences of the reply read back differ");
  return 0;
}
