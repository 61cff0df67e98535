#include "core/command_table.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace lumivare {
namespace {

constexpr std::string_view entry_name(CommandId id) { return kCommandEntries[static_cast<std::size_t>(id)].name; }

constexpr std::size_t kLongestName =
    std::ranges::max(kCommandEntries, {}, [](const CommandEntry& entry) { return entry.name.size(); }).name.size();

// The commands ordered by the length of their name, and where the names of
// each length begin in that order: made once by the compiler from the rows,
// so the lookup needs no second list to keep in step. Two rows cannot share
// a name: the enumerators would clash.
constexpr std::array<CommandId, kCommandCount> kByLength = [] {
  std::array<CommandId, kCommandCount> ids{};
  for (std::size_t i = 0; i < kCommandCount; ++i) ids[i] = static_cast<CommandId>(i);
  std::ranges::sort(ids, [](CommandId left, CommandId right) {
    return std::pair(entry_name(left).size(), left) < std::pair(entry_name(right).size(), right);
  });
  return ids;
}();

constexpr std::array<std::size_t, kLongestName + 2> kFirstOfLength = [] {
  std::array<std::size_t, kLongestName + 2> first{};
  for (std::size_t length = 0; length < first.size(); ++length) {
    first[length] = static_cast<std::size_t>(std::ranges::count_if(
        kCommandEntries, [length](const CommandEntry& entry) { return entry.name.size() < length; }));
  }
  return first;
}();

constexpr bool every_task_takes_state() {
  return std::ranges::all_of(kCommandEntries,
                             [](const CommandEntry& entry) { return entry.at_once || entry.takes_state; });
}

static_assert(every_task_takes_state(), "a task body is always given the shared state");

}  // namespace

std::optional<CommandId> match_command_name(std::string_view name) noexcept {
  // Only the names of the same length are compared, each byte for byte.
  if (name.size() > kLongestName) return std::nullopt;
  for (std::size_t i = kFirstOfLength[name.size()]; i < kFirstOfLength[name.size() + 1]; ++i) {
    if (entry_name(kByLength[i]) == name) return kByLength[i];
  }
  return std::nullopt;
}

}  // namespace lumivare
