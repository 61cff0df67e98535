/*
 * Each body here connects one sign-in command to its flow: it reads the request if there is one,
 * awaits the flow and turns its result into a reply. All six are bound to one SignInSlots object,
 * because a cancel command can only stop an attempt that it finds in the same slot where the start
 * command put it.
 */
#include "service/commands/sign_in_commands.hpp"

#include <memory>
#include <string>
#include <utility>

#include "base/pass_on.hpp"
#include "core/app_state.hpp"
#include "core/dispatcher.hpp"
#include "service/commands/browser_sign_in.hpp"
#include "service/commands/login.hpp"
#include "service/commands/pending_browser_sign_in.hpp"
#include "service/commands/security_challenge.hpp"
#include "service/commands/workspace_selection.hpp"

namespace lumivare::service {
namespace {

using nlohmann::json;

CommandReply reply_of(Result<json> outcome) { return to_reply(std::move(outcome)); }

using Slots = std::shared_ptr<SignInSlots>;

// Each body holds its own reference to the sign-in slots for as long as
// it runs.
runtime::Task<CommandReply> login_body(CommandContext& context, Slots sign_in) {
  auto request = context.args.record<LoginRequest>("request", &read_login_request);
  // A request that cannot be read ends here, before any running sign-in or challenge is touched.
  if (!request) co_return pass_on(request);
  // The flow takes AppState by reference and may suspend many times; this copy of the pointer
  // keeps the state alive until the body has finished. The other bodies do the same.
  std::shared_ptr<AppState> state = context.state;
  auto outcome = co_await auth_login(*state, *sign_in, context.app, std::move(*request));
  co_return reply_of(std::move(outcome));
}

runtime::Task<CommandReply> select_workspace_body(CommandContext& context, Slots sign_in) {
  auto request = context.args.record<SelectionRequest>("request", &read_selection_request);
  if (!request) co_return pass_on(request);
  std::shared_ptr<AppState> state = context.state;
  auto outcome = co_await auth_select_workspace(*state, *sign_in, context.app, std::move(*request));
  co_return reply_of(std::move(outcome));
}

runtime::Task<CommandReply> challenge_body(CommandContext& context, Slots sign_in) {
  std::shared_ptr<AppState> state = context.state;
  // The timings stay at their defaults. A null app is passed on as it is and ends in
  // browser_unavailable, though only after the service has been asked for a challenge.
  auto outcome = co_await auth_challenge(*state, *sign_in, context.app);
  co_return reply_of(std::move(outcome));
}

runtime::Task<CommandReply> challenge_cancel_body(CommandContext& context, Slots sign_in) {
  std::shared_ptr<AppState> state = context.state;
  auto outcome = co_await auth_challenge_cancel(*state, *sign_in);
  co_return reply_of(std::move(outcome));
}

runtime::Task<CommandReply> oauth_start_body(CommandContext& context, Slots sign_in) {
  // The provider is checked against kOAuthProviders first, so a refused name starts no flow.
  auto provider = context.args.word("provider", kOAuthProviders);
  if (!provider) co_return pass_on(provider);
  std::shared_ptr<AppState> state = context.state;
  auto outcome = co_await run_browser_sign_in(*state, *sign_in, context.app, std::move(*provider));
  co_return reply_of(std::move(outcome));
}

runtime::Task<CommandReply> oauth_cancel_body(CommandContext& context, Slots sign_in) {
  std::shared_ptr<AppState> state = context.state;
  auto outcome = co_await auth_oauth_cancel(*state, *sign_in);
  co_return reply_of(std::move(outcome));
}

}  // namespace

// Every bind is given the same pointer; a separate SignInSlots for one of the commands would cut
// it off from the attempts of the others.
void register_sign_in_commands(CommandRegistry& registry, const std::shared_ptr<SignInSlots>& sign_in) {
  registry.bind<CommandId::auth_login>(&login_body, sign_in);
  registry.bind<CommandId::auth_select_workspace>(&select_workspace_body, sign_in);
  registry.bind<CommandId::auth_challenge>(&challenge_body, sign_in);
  registry.bind<CommandId::auth_challenge_cancel>(&challenge_cancel_body, sign_in);
  registry.bind<CommandId::auth_oauth_start>(&oauth_start_body, sign_in);
  registry.bind<CommandId::auth_oauth_cancel>(&oauth_cancel_body, sign_in);
}

}  // namespace lumivare::service
