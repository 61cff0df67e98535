#pragma once
// The commands of the web interface (the rows of command_rows.hpp): their
// names and how each runs.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/command_rows.hpp"

namespace lumivare {

// The row tokens of command_rows.hpp, as the values of CommandEntry; a row
// with any other word does not compile.
namespace command_rows {
inline constexpr bool at_once = true;
inline constexpr bool task = false;
inline constexpr bool with_state = true;
inline constexpr bool without_state = false;
}  // namespace command_rows

enum class CommandId : std::uint8_t {
#define LUMIVARE_COMMAND_ID(name, runs, state, arguments, reply) name,
  LUMIVARE_COMMAND_ROWS(LUMIVARE_COMMAND_ID)
#undef LUMIVARE_COMMAND_ID
};

#define LUMIVARE_COMMAND_ONE(name, runs, state, arguments, reply) CommandId::name,
inline constexpr CommandId kCommandsInRowOrder[] = {LUMIVARE_COMMAND_ROWS(LUMIVARE_COMMAND_ONE)};
#undef LUMIVARE_COMMAND_ONE
inline constexpr std::size_t kCommandCount = std::size(kCommandsInRowOrder);

struct CommandEntry {
  std::string_view name;
  // At-once bodies run on the thread that delivered the call (the main
  // thread); the others run as tasks of the async run time.
  bool at_once;
  // Whether the body is given the shared AppState. Every task body is.
  bool takes_state;
};

// The rows as entries, in the order of CommandId; constant, so that the
// registry can check a body against its row when it is compiled.
inline constexpr std::array<CommandEntry, kCommandCount> kCommandEntries{{
#define LUMIVARE_COMMAND_ENTRY(name, runs, state, arguments, reply) {#name, command_rows::runs, command_rows::state},
    LUMIVARE_COMMAND_ROWS(LUMIVARE_COMMAND_ENTRY)
#undef LUMIVARE_COMMAND_ENTRY
}};

constexpr const CommandEntry& command_entry(CommandId id) noexcept {
  return kCommandEntries[static_cast<std::size_t>(id)];
}

// Exact, case-sensitive match of an invoked name, without allocating: byte
// comparisons with the names of the same length.
std::optional<CommandId> match_command_name(std::string_view name) noexcept;

}  // namespace lumivare
