#pragma once
// The reader of a recording's title and project, which the recording
// commands read by name. A missing or mistyped argument is the dispatcher's
// own argument error, before the body runs.

#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "base/pass_on.hpp"
#include "core/dispatcher.hpp"

namespace lumivare::capture {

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
