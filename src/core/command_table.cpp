#include "core/command_table.hpp"

#include <algorithm>
#include <cstddef>

namespace lumivare {
namespace {

constexpr std::array<CommandSpec, kCommandCount> kSpecs{{
#define LUMIVARE_COMMAND_SPEC(name, runs, state, arguments, reply) {#name, command_rows::runs, command_rows::state},
    LUMIVARE_COMMAND_ROWS(LUMIVARE_COMMAND_SPEC)
#undef LUMIVARE_COMMAND_SPEC
}};

constexpr std::string_view spec_name(CommandId id) { return kSpecs[static_cast<std::size_t>(id)].name; }

// The commands in the byte order of their names, made once by the compiler
// from the rows, so the lookup needs no second list to keep in step. Two rows
// cannot share a name: the enumerators would clash.
constexpr std::array<CommandId, kCommandCount> kCommandsByName = [] {
  std::array<CommandId, kCommandCount> ids{};
  for (std::size_t i = 0; i < kCommandCount; ++i) ids[i] = static_cast<CommandId>(i);
  std::sort(ids.begin(), ids.end(), [](CommandId left, CommandId right) { return spec_name(left) < spec_name(right); });
  return ids;
}();

constexpr bool every_task_takes_state() {
  return std::ranges::all_of(kSpecs, [](const CommandSpec& spec) { return spec.at_once || spec.takes_state; });
}

static_assert(every_task_takes_state(), "a task body is always given the shared state");

}  // namespace

const CommandSpec& command_spec(CommandId id) noexcept { return kSpecs[static_cast<std::size_t>(id)]; }

std::optional<CommandId> match_command_name(std::string_view name) noexcept {
  // string_view compares bytes as unsigned characters over the whole
  // length, so an embedded NUL or a longer name never matches a shorter one.
  const auto* found = std::lower_bound(kCommandsByName.begin(), kCommandsByName.end(), name,
                                       [](CommandId id, std::string_view wanted) { return spec_name(id) < wanted; });
  if (found == kCommandsByName.end() || spec_name(*found) != name) return std::nullopt;
  return *found;
}

}  // namespace lumivare
