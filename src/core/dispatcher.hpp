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
#include <type_traits>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/command_error.hpp"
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

// The command bodies, each added by the subsystem that owns it at start-up.
// A command without a body is not handled: its caller gets "Command X not
// found" (so tests can register only the bodies they need).
class CommandRegistry {
 public:
  // Adds the body of `id`. Its row decides how it runs, so a body must have
  // the shape of its row: an at-once row's body answers the call itself, a
  // task row's body returns the task that answers it. A body of the other
  // shape does not compile.
  template <CommandId id, class Body>
  void add(Body body) {
    using Outcome = std::invoke_result_t<Body&, CommandContext&>;
    if constexpr (command_entry(id).at_once) {
      static_assert(std::is_same_v<Outcome, CommandReply>,
                    "an at-once command's body takes CommandContext& and returns CommandReply");
      bodies_[static_cast<std::size_t>(id)] = AtOnceBody(std::move(body));
    } else {
      static_assert(std::is_same_v<Outcome, runtime::Task<CommandReply>>,
                    "a task command's body takes CommandContext& and returns runtime::Task<CommandReply>");
      bodies_[static_cast<std::size_t>(id)] = TaskBody(std::move(body));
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
