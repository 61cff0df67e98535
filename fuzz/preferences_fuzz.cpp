// preferences.json through its strict reader, as start-up reads it. What
// it accepts is written and reads back to the same preferences.

#include "core/preferences.hpp"
#include "fuzz_check.hpp"

using namespace lumivare;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto stored = read_stored_preferences(fuzz::as_text(data, size));
  if (!stored) return 0;
  const std::string written = stored_preferences_text(*stored);
  auto again = read_stored_preferences(written);
  fuzz::check(again.has_value(), "the reader refuses what the writer wrote");
  fuzz::check(*again == *stored, "the preferences read back differ");
  return 0;
}
