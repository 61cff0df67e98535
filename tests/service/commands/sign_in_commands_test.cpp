// The sign-in commands reach the dispatcher's registry.

#include "service/commands/sign_in_commands.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "core/dispatcher.hpp"
#include "service/commands/pending_browser_sign_in.hpp"

namespace lumivare::service {
namespace {

// One registration call fills an empty registry, which is then asked by id; no command body runs,
// so fresh slots are enough.
TEST(SignInCommands, RegistersTheSixBodies) {
  CommandRegistry registry;
  register_sign_in_commands(registry, std::make_shared<SignInSlots>());
  for (const CommandId id :
       {CommandId::auth_login, CommandId::auth_select_workspace, CommandId::auth_challenge,
        CommandId::auth_challenge_cancel, CommandId::auth_oauth_start, CommandId::auth_oauth_cancel}) {
    // The printed number tells which id failed, since the ids share this check.
    EXPECT_TRUE(registry.has(id)) << static_cast<int>(id);
  }
  // Sign-out must not come along with these.
  EXPECT_FALSE(registry.has(CommandId::auth_logout));
}

}  // namespace
}  // namespace lumivare::service
