#pragma once
// The program's part in the shell's lifecycle: the setup hook, the
// single-instance callback and the command registry.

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

// A second launch was handed over: bring the companion window forward.
void on_second_instance(shell::AppHandle& app, std::vector<std::string> arguments, std::string working_directory);

// Every command body built so far.
std::shared_ptr<const CommandRegistry> build_command_registry();

}  // namespace lumivare
