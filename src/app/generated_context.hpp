#pragma once
// The configuration the program is built with, assembled into the context
// the shell builds the application from.

#include <expected>
#include <optional>
#include <string>

#include "shell/asset_table.hpp"
#include "shell/builtin_context.hpp"

namespace lumivare {

// The production content-security policy of every served page.
std::string production_content_policy();

// Everything is a constant; the only failures are faults of the build (a
// malformed asset table, a version that is not a semantic version).
std::expected<shell::BuiltInContext, std::string> build_generated_context(const shell::EmbeddedAssetTable& assets);

// What the context thread runs: the context over the embedded table, or the
// failure a test build asked for.
std::expected<shell::BuiltInContext, std::string> build_context_on_thread(std::optional<std::string> failure);

}  // namespace lumivare
