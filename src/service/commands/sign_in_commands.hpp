#pragma once
// The sign-in commands as the web interface reaches them: auth_login,
// auth_select_workspace, auth_challenge, auth_challenge_cancel,
// auth_oauth_start and auth_oauth_cancel.

namespace lumivare {
class CommandRegistry;
}

namespace lumivare::service {

// Adds the bodies of the six commands to the registry, with the
// production waits and limits.
void register_sign_in_commands(CommandRegistry& registry);

}  // namespace lumivare::service
