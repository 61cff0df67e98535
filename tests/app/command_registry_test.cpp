#include <gtest/gtest.h>

#include "app/setup.hpp"
#include "core/command_table.hpp"

namespace lumivare {
namespace {

// The page may call any command of the table; one that start-up leaves
// without a body would answer "Command X not found" at run time only.
TEST(CommandRegistration, StartUpGivesEveryCommandABody) {
  const auto registry = build_command_registry(ProgramManagers{}, TestBuildOverrides{});
  for (const CommandId id : kCommandsInRowOrder) EXPECT_TRUE(registry->has(id)) << command_entry(id).name;
}

}  // namespace
}  // namespace lumivare
