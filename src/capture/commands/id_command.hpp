#pragma once
// The runner of the recording commands that take only a recording id: the
// "id" argument read (a missing or mistyped one is the dispatcher's own
// argument error, before the body runs), then `body(options, context, id)`
// awaited and its result made the reply.

#include <string>
#include <utility>

#include "base/pass_on.hpp"
#include "core/dispatcher.hpp"
#include "runtime/runtime.hpp"

namespace lumivare::capture {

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

}  // namespace lumivare::capture
