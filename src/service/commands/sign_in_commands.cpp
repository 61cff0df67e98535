#include "service/commands/sign_in_commands.hpp"

#include <string>
#include <utility>

#include "base/pass_on.hpp"
#include "core/app_state.hpp"
#include "core/dispatcher.hpp"
#include "service/commands/browser_sign_in.hpp"
#include "service/commands/login.hpp"
#include "service/commands/security_challenge.hpp"
#include "service/commands/workspace_selection.hpp"

namespace lumivare::service {
namespace {

using nlohmann::json;

CommandReply reply_of(Result<json> outcome) { return to_reply(std::move(outcome)); }

runtime::Task<CommandReply> login_body(CommandContext& context) {
  auto request = context.args.record<LoginRequest>("request", &read_login_request);
  if (!request) co_return pass_on(request);
  std::shared_ptr<AppState> state = context.state;
  auto outcome = co_await auth_login(*state, context.app, std::move(*request));
  co_return reply_of(std::move(outcome));
}

runtime::Task<CommandReply> select_workspace_body(CommandContext& context) {
  auto request = context.args.record<SelectionRequest>("request", &read_selection_request);
  if (!request) co_return pass_on(request);
  std::shared_ptr<AppState> state = context.state;
  auto outcome = co_await auth_select_workspace(*state, context.app, std::move(*request));
  co_return reply_of(std::move(outcome));
}

runtime::Task<CommandReply> challenge_body(CommandContext& context) {
  std::shared_ptr<AppState> state = context.state;
  auto outcome = co_await auth_challenge(*state, context.app);
  co_return reply_of(std::move(outcome));
}

runtime::Task<CommandReply> challenge_cancel_body(CommandContext& context) {
  std::shared_ptr<AppState> state = context.state;
  auto outcome = co_await auth_challenge_cancel(*state);
  co_return reply_of(std::move(outcome));
}

runtime::Task<CommandReply> oauth_start_body(CommandContext& context) {
  auto provider = context.args.word("provider", kOAuthProviders);
  if (!provider) co_return pass_on(provider);
  std::shared_ptr<AppState> state = context.state;
  auto outcome = co_await run_browser_sign_in(*state, context.app, std::move(*provider));
  co_return reply_of(std::move(outcome));
}

runtime::Task<CommandReply> oauth_cancel_body(CommandContext& context) {
  std::shared_ptr<AppState> state = context.state;
  auto outcome = co_await auth_oauth_cancel(*state);
  co_return reply_of(std::move(outcome));
}

}  // namespace

void register_sign_in_commands(CommandRegistry& registry) {
  registry.add<CommandId::auth_login>(TaskBody(&login_body));
  registry.add<CommandId::auth_select_workspace>(TaskBody(&select_workspace_body));
  registry.add<CommandId::auth_challenge>(TaskBody(&challenge_body));
  registry.add<CommandId::auth_challenge_cancel>(TaskBody(&challenge_cancel_body));
  registry.add<CommandId::auth_oauth_start>(TaskBody(&oauth_start_body));
  registry.add<CommandId::auth_oauth_cancel>(TaskBody(&oauth_cancel_body));
}

}  // namespace lumivare::service
