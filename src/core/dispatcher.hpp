#pragma once
// Dispatches every command the web interface invokes: matches the name,
// hands the body its inputs in a fixed order (application handle, shared
// state, then the JSON arguments), runs it at once or as a task, and answers
// the call exactly once.

#include <array>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/command_error.hpp"
#include "base/errors.hpp"
#include "core/command_table.hpp"
#include "runtime/runtime.hpp"
#include "shell/invocation.hpp"
#include "shell/program_slot.hpp"

namespace lumivare {

namespace shell {
class AppHandle;
}
struct AppState;

// What a failed call is rejected with: a CommandError's JSON object, or one
// of the shell's plain strings for failures before the body runs.
struct Rejection {
  nlohmann::json value;
  Rejection(CommandError error) : value(command_error_to_json(std::move(error))) {}  // NOLINT: implicit on purpose
  static Rejection text(std::string message) { return Rejection(nlohmann::json(std::move(message))); }

 private:
  explicit Rejection(nlohmann::json json) : value(std::move(json)) {}
};

// What a call resolves with: a JSON value, whose objects come out with their
// members sorted by name, or the compact text of a record that keeps its
// declared member order.
struct ReplyValue {
  ReplyValue(nlohmann::json json_value) : value(std::move(json_value)) {}  // NOLINT: implicit on purpose
  static ReplyValue record(std::string json_text) {
    ReplyValue reply(nullptr);
    reply.record_text = std::move(json_text);
    return reply;
  }
  nlohmann::json value;
  std::optional<std::string> record_text;
};

using CommandReply = std::expected<ReplyValue, Rejection>;

// A body's own outcome as the call's answer.
inline CommandReply to_reply(Result<nlohmann::json> result) {
  if (result) return ReplyValue(std::move(*result));
  return std::unexpected(Rejection(std::move(result.error())));
}

// Reads the JSON arguments of one call. Every failure comes back as the
// shell's rejection text naming the key and the command.
class Arguments {
 public:
  Arguments(std::string_view command, const nlohmann::json& object) : command_(command), object_(object) {}

  std::expected<std::string, Rejection> text(std::string_view key) const;
  std::expected<std::optional<std::string>, Rejection> optional_text(std::string_view key) const;
  std::expected<bool, Rejection> boolean(std::string_view key) const;
  std::expected<std::optional<std::uint64_t>, Rejection> optional_u64(std::string_view key) const;
  std::expected<std::optional<nlohmann::json>, Rejection> optional_value(std::string_view key) const;
  // One of `words`, exactly.
  std::expected<std::string, Rejection> word(std::string_view key, std::span<const std::string_view> words) const;
  // A record: the member must be an object; `read` turns it into the record
  // or describes what is wrong with it.
  template <class T>
  std::expected<T, Rejection> record(
      std::string_view key, const std::function<std::expected<T, std::string>(const nlohmann::json&)>& read) const {
    const nlohmann::json* member = find(key);
    if (member == nullptr) return std::unexpected(missing(key));
    if (!member->is_object()) return std::unexpected(mismatch(key, describe_expected(*member, "a record object")));
    auto value = read(*member);
    if (!value) return std::unexpected(mismatch(key, value.error()));
    return std::move(*value);
  }

  // The shell's two rejection texts, for readers built elsewhere.
  Rejection missing(std::string_view key) const;
  Rejection mismatch(std::string_view key, std::string_view reason) const;
  static std::string describe_expected(const nlohmann::json& found, std::string_view expected);

 private:
  // The member, or null when absent or JSON null.
  const nlohmann::json* find(std::string_view key) const;

  std::string_view command_;
  const nlohmann::json& object_;
};

struct CommandContext {
  CommandId id;
  std::string_view command;
  Arguments args;
  std::shared_ptr<AppState> state;  // set for the bodies that take it
  shell::AppHandle* app;            // the application handle; null in unit tests
};

using AtOnceBody = std::function<CommandReply(CommandContext&)>;
using TaskBody = std::function<runtime::Task<CommandReply>(CommandContext&)>;

// What a bound body is handed from the call itself rather than from where
// it is bound (CommandRegistry::bind): the application handle (a call
// without one is refused with native_state_unavailable before the body
// runs, since there is nothing to act on), or the call's "id" text argument
// (a missing or mistyped one is the dispatcher's argument error, before the
// body runs).
struct CallApp {};
struct IdArgument {};
inline constexpr CallApp call_app{};
inline constexpr IdArgument id_argument{};

namespace command_binding {

// What one need hands the body: a value bound with it as it is (a manager,
// the options), the call's application handle, or its "id" argument.
template <class Need>
struct Resolved {
  using type = std::reference_wrapper<const Need>;
};
template <>
struct Resolved<CallApp> {
  using type = std::reference_wrapper<shell::AppHandle>;
};
template <>
struct Resolved<IdArgument> {
  using type = std::string;
};
template <class Need>
using resolved_t = typename Resolved<Need>::type;

template <class Need>
std::expected<resolved_t<Need>, Rejection> resolve(const Need& need, CommandContext&) {
  return std::cref(need);
}
inline std::expected<resolved_t<CallApp>, Rejection> resolve(CallApp, CommandContext& context) {
  if (context.app == nullptr) return std::unexpected(Rejection(new_command_error(errors::native_state_unavailable)));
  return std::ref(*context.app);
}
inline std::expected<resolved_t<IdArgument>, Rejection> resolve(IdArgument, CommandContext& context) {
  return context.args.text("id");
}

// One need resolved, unless an earlier one was refused.
template <class Need>
std::optional<resolved_t<Need>> resolve_unless_refused(const Need& need, CommandContext& context,
                                                       std::optional<Rejection>& refused) {
  if (refused) return std::nullopt;
  auto resolved = resolve(need, context);
  if (!resolved) {
    refused.emplace(std::move(resolved.error()));
    return std::nullopt;
  }
  return std::move(*resolved);
}

// Every need in the order bound; the first refusal is the call's answer
// and the needs after it are not looked at.
template <class... Needs>
std::expected<std::tuple<resolved_t<Needs>...>, Rejection> resolve_all(CommandContext& context,
                                                                       const std::tuple<Needs...>& needs) {
  std::optional<Rejection> refused;
  // Braces resolve the needs from left to right.
  auto held = std::apply(
      [&](const Needs&... need) {
        return std::tuple<std::optional<resolved_t<Needs>>...>{resolve_unless_refused(need, context, refused)...};
      },
      needs);
  if (refused) return std::unexpected(std::move(*refused));
  return std::apply([](auto&... one) { return std::tuple<resolved_t<Needs>...>(std::move(*one)...); }, held);
}

template <class T>
T& hand_over(std::reference_wrapper<T> need) {
  return need.get();
}
inline std::string&& hand_over(std::string& id) { return std::move(id); }

// `body(context, needs...)`, with the resolved needs.
template <class Body, class Resolved>
decltype(auto) call_body(const Body& body, CommandContext& context, Resolved& resolved) {
  return std::apply([&](auto&... one) -> decltype(auto) { return body(context, hand_over(one)...); }, resolved);
}

// A body's outcome as the call's answer: the answer itself, a JSON result,
// or a result without a value (answered with null).
inline CommandReply as_reply(CommandReply reply) { return reply; }
inline CommandReply as_reply(Result<nlohmann::json> result) { return to_reply(std::move(result)); }
inline CommandReply as_reply(Result<void> result) {
  if (!result) return std::unexpected(Rejection(std::move(result.error())));
  return ReplyValue(nullptr);
}

template <class Outcome>
inline constexpr bool is_answer =
    std::is_same_v<Outcome, CommandReply> || std::is_same_v<Outcome, Result<nlohmann::json>> ||
    std::is_same_v<Outcome, Result<void>>;
template <class Outcome>
inline constexpr bool is_answer_task = false;
template <class Answer>
inline constexpr bool is_answer_task<runtime::Task<Answer>> = is_answer<Answer>;

template <class Body, class... Needs>
CommandReply answer_at_once(const Body& body, const std::tuple<Needs...>& needs, CommandContext& context) {
  auto resolved = resolve_all(context, needs);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  return as_reply(call_body(body, context, *resolved));
}

// The body and its needs are copied into the task's frame, so that the
// references the body is handed stay valid while it runs.
template <class Body, class... Needs>
runtime::Task<CommandReply> answer_in_task(Body body, std::tuple<Needs...> needs, CommandContext& context) {
  auto resolved = resolve_all(context, needs);
  if (!resolved) co_return std::unexpected(std::move(resolved.error()));
  auto running = call_body(body, context, *resolved);
  auto outcome = co_await std::move(running);
  co_return as_reply(std::move(outcome));
}

}  // namespace command_binding

// The command bodies, each bound by the subsystem that owns it at start-up.
// A command without a body is not handled: its caller gets "Command X not
// found" (so tests can register only the bodies they need).
class CommandRegistry {
 public:
  // Binds the body of `id` with what it needs: `body(context, needs...)`
  // answers the call, each need handed over in the order given here (a
  // value bound with it, call_app or id_argument). Its row decides how it
  // runs, so a body must have the shape of its row: an at-once row's body
  // gives the answer itself, a task row's body the task that gives it. The
  // answer is a CommandReply, a JSON result, or a result without a value
  // (answered with null). A body of the other shape does not compile.
  template <CommandId id, class Body, class... Needs>
  void bind(Body body, Needs... needs) {
    using Outcome = std::invoke_result_t<const Body&, CommandContext&,
                                         decltype(command_binding::hand_over(
                                             std::declval<command_binding::resolved_t<Needs>&>()))...>;
    if constexpr (command_entry(id).at_once) {
      static_assert(command_binding::is_answer<Outcome>,
                    "an at-once command's body takes CommandContext& and its needs, and returns its answer");
      bodies_[static_cast<std::size_t>(id)] =
          AtOnceBody([body = std::move(body), needs = std::tuple<Needs...>(std::move(needs)...)](
                         CommandContext& context) { return command_binding::answer_at_once(body, needs, context); });
    } else {
      static_assert(
          command_binding::is_answer_task<Outcome>,
          "a task command's body takes CommandContext& and its needs, and returns runtime::Task of its answer");
      bodies_[static_cast<std::size_t>(id)] =
          TaskBody([body = std::move(body), needs = std::tuple<Needs...>(std::move(needs)...)](
                       CommandContext& context) { return command_binding::answer_in_task(body, needs, context); });
    }
  }
  bool has(CommandId id) const;

 private:
  friend bool dispatch_command(const std::shared_ptr<const CommandRegistry>&, const shell::ProgramSlot&,
                               shell::AppHandle*, shell::Invocation&);
  std::array<std::variant<std::monostate, AtOnceBody, TaskBody>, kCommandCount> bodies_;
};

// Answers whether the call was handled. When it was not (the name is not a
// command with a body), the invocation is left untouched and the shell
// rejects it with "Command {} not found". The bodies that take the state get
// the AppState installed in `slot` (the application's program slot); before
// start-up installed it they are not run.
bool dispatch_command(const std::shared_ptr<const CommandRegistry>& registry, const shell::ProgramSlot& slot,
                      shell::AppHandle* app, shell::Invocation& invocation);

// The shell's rejection texts for failures before any body runs.
std::string command_not_found_text(std::string_view name);
std::string state_not_managed_text(std::string_view command);

}  // namespace lumivare
