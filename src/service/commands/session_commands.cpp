#include "service/commands/session_commands.hpp"

#include <utility>

#include "base/pass_on.hpp"
#include "core/dispatcher.hpp"
#include "service/commands/api_request.hpp"
#include "service/commands/bootstrap.hpp"
#include "service/commands/logout.hpp"
#include "service/commands/open_web.hpp"

namespace lumivare::service {
namespace {

runtime::Task<CommandReply> run_auth_logout(CommandContext& context) {
  co_return to_reply(co_await sign_out(context.app, *context.state));
}

runtime::Task<CommandReply> run_desktop_bootstrap(CommandContext& context) {
  co_return to_reply(co_await desktop_bootstrap(*context.state));
}

runtime::Task<CommandReply> run_api_request(CommandContext& context) {
  auto operation = context.args.text("operation");
  if (!operation) co_return pass_on(operation);
  auto payload = context.args.optional_value("payload");
  if (!payload) co_return pass_on(payload);
  nlohmann::json body = payload->has_value() ? std::move(**payload) : nlohmann::json::object();
  co_return to_reply(co_await api_request(context.app, *context.state, std::move(*operation), std::move(body)));
}

runtime::Task<CommandReply> run_desktop_open_web(CommandContext& context) {
  auto path = context.args.text("path");
  if (!path) co_return pass_on(path);
  co_return to_reply(co_await desktop_open_web(context.app, *context.state, std::move(*path)));
}

}  // namespace

void register_session_commands(CommandRegistry& registry) {
  registry.add<CommandId::auth_logout>(TaskBody(&run_auth_logout));
  registry.add<CommandId::desktop_bootstrap>(TaskBody(&run_desktop_bootstrap));
  registry.add<CommandId::api_request>(TaskBody(&run_api_request));
  registry.add<CommandId::desktop_open_web>(TaskBody(&run_desktop_open_web));
}

}  // namespace lumivare::service
