#pragma once
// The commands of the signed-in session as the web interface reaches them:
// auth_logout, desktop_bootstrap, api_request, qa_cancel and
// desktop_open_web.

#include <memory>

namespace lumivare {
class CommandRegistry;
}

namespace lumivare::service {

class ActiveQuestions;
struct SignInSlots;

// Adds the bodies of the five commands to the registry: sign-out bound to
// the sign-in slots and the questions, which it cancels; api_request and
// qa_cancel to the questions they enter and cancel.
void register_session_commands(CommandRegistry& registry, const std::shared_ptr<SignInSlots>& sign_in,
                               const std::shared_ptr<ActiveQuestions>& questions);

}  // namespace lumivare::service
