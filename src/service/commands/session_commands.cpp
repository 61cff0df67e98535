/*
 * Each body here adapts one command to the function that does its work: arguments are read from
 * the context, the first unreadable one ends the command with its error, and the outcome is turned
 * into a reply. The shared objects are bound at registration, not looked up. Sign-out, api_request
 * and qa_cancel must get the same ActiveQuestions, or a cancel would not find the question that
 * api_request entered.
 */
#include "service/commands/session_commands.hpp"

#include <memory>
#include <utility>

#include "base/pass_on.hpp"
#include "core/dispatcher.hpp"
#include "service/commands/active_questions.hpp"
#include "service/commands/api_request.hpp"
#include "service/commands/bootstrap.hpp"
#include "service/commands/logout.hpp"
#include "service/commands/open_web.hpp"
#include "service/commands/pending_browser_sign_in.hpp"

namespace lumivare::service {
namespace {

using Questions = std::shared_ptr<ActiveQuestions>;

// The pointers are taken by value, so the coroutine's frame keeps both objects alive while
// sign_out is suspended.
runtime::Task<CommandReply> run_auth_logout(CommandContext& context, std::shared_ptr<SignInSlots> sign_in,
                                            Questions questions) {
  co_return to_reply(co_await sign_out(context.app, *context.state, *sign_in, *questions));
}

runtime::Task<CommandReply> run_desktop_bootstrap(CommandContext& context) {
  co_return to_reply(co_await desktop_bootstrap(*context.state));
}

runtime::Task<CommandReply> run_api_request(CommandContext& context, Questions questions) {
  auto operation = context.args.text("operation");
  if (!operation) co_return pass_on(operation);
  auto payload = context.args.optional_value("payload");
  if (!payload) co_return pass_on(payload);
  // Three cases: an unreadable payload has already returned its error, an absent one becomes an
  // empty object, and a present one is moved out of the arguments.
  nlohmann::json body = payload->has_value() ? std::move(**payload) : nlohmann::json::object();
  co_return to_reply(
      co_await api_request(context.app, *context.state, *questions, std::move(*operation), std::move(body)));
}

runtime::Task<CommandReply> run_desktop_open_web(CommandContext& context) {
  auto path = context.args.text("path");
  if (!path) co_return pass_on(path);
  co_return to_reply(co_await desktop_open_web(context.app, *context.state, std::move(*path)));
}

// A plain function rather than a coroutine: it never suspends, so a reference to the questions is
// enough.
CommandReply qa_cancel(CommandContext& context, const Questions& questions) {
  auto request = context.args.text("requestId");
  if (!request) return std::unexpected(request.error());
  if (auto cancelled = questions->cancel(*request); !cancelled) return std::unexpected(Rejection(cancelled.error()));
  return nlohmann::json(nullptr);
}

}  // namespace

void register_session_commands(CommandRegistry& registry, const std::shared_ptr<SignInSlots>& sign_in,
                               const std::shared_ptr<ActiveQuestions>& questions) {
  registry.bind<CommandId::auth_logout>(&run_auth_logout, sign_in, questions);
  registry.bind<CommandId::desktop_bootstrap>(&run_desktop_bootstrap);
  registry.bind<CommandId::api_request>(&run_api_request, questions);
  registry.bind<CommandId::qa_cancel>(&qa_cancel, questions);
  registry.bind<CommandId::desktop_open_web>(&run_desktop_open_web);
}

}  // namespace lumivare::service
