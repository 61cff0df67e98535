#pragma once
// The program's part in the shell's lifecycle: the setup hook and the
// command registry.

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "core/dispatcher.hpp"
#include "shell/app_handle.hpp"

namespace lumivare {

// Runs once when the event loop is ready. An error ends start-up with
// "Failed to setup app: {error}".
std::expected<void, std::string> setup_app(shell::AppHandle& app);

// Every command body built so far.
std::shared_ptr<const CommandRegistry> build_command_registry();

}  // namespace lumivare
