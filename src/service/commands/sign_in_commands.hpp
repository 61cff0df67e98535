#pragma once
// The sign-in commands as the web interface reaches them: auth_login,
// auth_select_workspace, auth_challenge, auth_challenge_cancel,
// auth_oauth_start and auth_oauth_cancel.

#include <memory>

namespace lumivare {
class CommandRegistry;
}

namespace lumivare::service {

struct SignInSlots;

// Adds the bodies of the six commands to the registry, with the
// production waits and limits, each bound to the sign-in slots.
void register_sign_in_commands(CommandRegistry& registry, const std::shared_ptr<SignInSlots>& sign_in);

}  // namespace lumivare::service
