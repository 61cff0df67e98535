#pragma once
// The program's part in the shell's lifecycle: the setup hook and the
// command registry.

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "app/program_managers.hpp"
#include "app/test_build_overrides.hpp"
#include "capture/commands/capture_seams.hpp"
#include "core/dispatcher.hpp"
#include "shell/app_handle.hpp"

namespace lumivare {

// Runs once when the event loop is ready, with the managers the commands
// were bound to. An error ends start-up with "Failed to setup app: {error}".
std::expected<void, std::string> setup_app(shell::AppHandle& app, const ProgramManagers& managers,
                                           const TestBuildOverrides& overrides);

// The neighbours of the recording commands, the upload commands and the
// status ticker: the live transcript and the start of a recording's upload,
// with the program's own upload waits.
capture::CaptureSeams program_capture_seams(const ProgramManagers& managers, const TestBuildOverrides& overrides);

// Every command body, each bound to the managers it uses.
std::shared_ptr<const CommandRegistry> build_command_registry(const ProgramManagers& managers,
                                                              const TestBuildOverrides& overrides);

}  // namespace lumivare
