#pragma once
// The start-up sequence run by the setup hook: it turns what earlier runs
// left on disk into the process's shared state, in a fixed order, and stops
// start-up on the failures the program cannot run without.

#include <expected>
#include <filesystem>
#include <string>

#include "app/program_managers.hpp"
#include "app/test_build_overrides.hpp"
#include "shell/app_handle.hpp"

namespace lumivare {

// The application folder: $XDG_CONFIG_HOME (else ~/.config) joined with the
// application identifier. Not created here.
std::expected<std::filesystem::path, std::string> application_folder();

// Every step of the sequence, joining `managers` to the shared state. An
// error's text is what the shell prints after "Failed to setup app: ".
// Blocks the main thread while it runs, so no command or handler reaches
// for the state before it is registered.
std::expected<void, std::string> run_setup_sequence(shell::AppHandle& app, const ProgramManagers& managers,
                                                    const TestBuildOverrides& overrides);

}  // namespace lumivare
