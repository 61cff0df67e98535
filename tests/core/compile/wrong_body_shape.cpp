// Registers a body whose shape is not its row's: with
// LUMIVARE_WRONG_TASK_BODY a task for an at-once row, with
// LUMIVARE_WRONG_AT_ONCE_BODY an at-once body for a task row. Neither may
// compile (tests/CMakeLists.txt looks for the registry's message).

#include "core/dispatcher.hpp"

namespace lumivare {

void register_wrong_body(CommandRegistry& registry) {
#if defined(LUMIVARE_WRONG_TASK_BODY)
  registry.bind<CommandId::desktop_hide>(
      [](CommandContext&) -> runtime::Task<CommandReply> { co_return nlohmann::json(nullptr); });
#elif defined(LUMIVARE_WRONG_AT_ONCE_BODY)
  registry.bind<CommandId::capture_status>([](CommandContext&) -> CommandReply { return nlohmann::json(nullptr); });
#endif
}

}  // namespace lumivare
