/*
 * Matches one invocation to its bound body and sees that the call gets an answer. An at-once body
 * runs inside dispatch_command, on the caller's thread; any other body goes into a spawned task
 * that looks up the state when it starts. Both routes build a CommandContext and pass the outcome
 * through answer, while the Reply already holds a rejection for a body that gives none.
 */
#include "core/dispatcher.hpp"

#include <fmt/format.h>

#include "base/errors.hpp"
#include "core/app_state.hpp"
#include "core/core_state.hpp"

namespace lumivare {
namespace {

// What a call is answered with when its body never answers (it threw, or
// its task was dropped before finishing).
nlohmann::json unanswered_rejection() {
  return command_error_to_json(new_command_error(errors::native_state_unavailable));
}

void answer(shell::Reply& reply, CommandReply outcome) {
  // A ReplyValue made by record() holds a null value beside its text, so the text has to be tested
  // first; otherwise the caller would receive null instead of the record.
  if (outcome && outcome->record_text) {
    reply.resolve_text(std::move(*outcome->record_text));
  } else if (outcome) {
    reply.resolve(std::move(outcome->value));
  } else {
    reply.reject(std::move(outcome.error().value));
  }
}

// The AppState start-up installed in `slot`, or null before.
std::shared_ptr<AppState> installed_app_state(const shell::ProgramSlot& slot) {
  const auto core = installed_core_state(slot);
  return core ? core->state : nullptr;
}

// Parameters taken by value live in the coroutine's frame, which matters because Arguments keeps
// only a reference to the JSON. The slot and app are plain pointers and must outlive the task.
runtime::Task<void> run_task(TaskBody body, CommandId id, nlohmann::json arguments, shell::Reply reply,
                             std::shared_ptr<const CommandRegistry> keep_registry, const shell::ProgramSlot* slot,
                             shell::AppHandle* app) {
  (void)keep_registry;
  const std::string_view name = command_entry(id).name;
  // Unlike the at-once route, this one requires the state without asking takes_state.
  auto state = installed_app_state(*slot);
  if (!state) {
    reply.reject(nlohmann::json(state_not_managed_text(name)));
    co_return;
  }
  CommandContext context{id, name, Arguments(name, arguments), std::move(state), app};
  CommandReply outcome = co_await body(context);
  answer(reply, std::move(outcome));
}

}  // namespace

std::string command_not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

std::string state_not_managed_text(std::string_view command) {
  return fmt::format("state not managed for field `state` on command `{}`. The application state is not ready yet.",
                     command);
}

bool CommandRegistry::has(CommandId id) const {
  return !std::holds_alternative<std::monostate>(bodies_[static_cast<std::size_t>(id)]);
}

bool dispatch_command(const std::shared_ptr<const CommandRegistry>& registry, const shell::ProgramSlot& slot,
                      shell::AppHandle* app, shell::Invocation& invocation) {
  const auto id = match_command_name(invocation.name);
  if (!id || !registry->has(*id)) return false;
  const CommandEntry& command = command_entry(*id);
  const auto& body = registry->bodies_[static_cast<std::size_t>(*id)];
  // The reply is moved out only after the last return of false, since the shell still needs it to
  // reject an unhandled call.
  shell::Reply reply(std::move(invocation.reply), unanswered_rejection());

  if (command.at_once) {
    // This get matches what bind stored, because bind chooses the alternative by the same at_once
    // flag.
    const auto& at_once = std::get<AtOnceBody>(body);
    std::shared_ptr<AppState> state;
    if (command.takes_state) {
      state = installed_app_state(slot);
      if (!state) {
        reply.reject(nlohmann::json(state_not_managed_text(command.name)));
        return true;
      }
    }
    CommandContext context{*id, command.name, Arguments(command.name, invocation.arguments), std::move(state), app};
    try {
      answer(reply, at_once(context));
    } catch (...) {
      // The reply guard rejects the call; nothing may unwind into the shell.
    }
    return true;
  }

  // The arguments are moved into the task and read only there, never on
  // the main thread.
  runtime::spawn(
      run_task(std::get<TaskBody>(body), *id, std::move(invocation.arguments), std::move(reply), registry, &slot, app));
  return true;
}

}  // namespace lumivare
