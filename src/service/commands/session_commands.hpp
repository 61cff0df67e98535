#pragma once
// The commands of the signed-in session as the web interface reaches them:
// auth_logout, desktop_bootstrap, api_request and desktop_open_web.

namespace lumivare {
class CommandRegistry;
}

namespace lumivare::service {

// Adds the bodies of the four commands to the registry.
void register_session_commands(CommandRegistry& registry);

}  // namespace lumivare::service
