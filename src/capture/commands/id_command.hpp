#pragma once
// The arguments the recording commands read by name: the runner of those
// that take only a recording id, and the reader of a recording's title and
// project. A missing or mistyped argument is the dispatcher's own argument
// error, before the body runs.

#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "base/pass_on.hpp"
#include "core/dispatcher.hpp"
#include "runtime/runtime.hpp"

namespace lumivare::capture {

// The "id" argument read, then `body(options, context, id)` awaited and its
// result made the reply.
template <class Options, class Body>
runtime::Task<CommandReply> run_with_id(Options options, Body body, CommandContext& context) {
  auto id = context.args.text("id");
  if (!id) co_return pass_on(id);
  auto result = co_await body(options, context, std::move(*id));
  co_return to_reply(std::move(result));
}

// The command body that runs `body` through run_with_id.
template <class Options, class Body>
TaskBody id_command(Options options, Body body) {
  return [options, body](CommandContext& context) { return run_with_id(options, body, context); };
}

// The arguments of the commands that give a recording its title and
// project (capture_update, capture_upload), read in this order, so that the
// first wrong one is the one named.
struct TitleArguments {
  std::string id;
  std::string title;
  std::optional<std::string> projectId;
};
inline std::expected<TitleArguments, Rejection> read_title_arguments(const Arguments& args) {
  auto id = args.text("id");
  if (!id) return pass_on(id);
  auto title = args.text("title");
  if (!title) return pass_on(title);
  auto project = args.optional_text("projectId");
  if (!project) return pass_on(project);
  return TitleArguments{std::move(*id), std::move(*title), std::move(*project)};
}

}  // namespace lumivare::capture
