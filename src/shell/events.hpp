#pragma once
// Named events from the program to its pages. Both functions check the
// name, hand the event to the shell and return at once; the shell delivers
// it on the main thread, in emission order, to every listener of that
// name. A failed emission is returned and the caller may ignore it.

#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/app_handle.hpp"
#include "shell/shell_error.hpp"

namespace lumivare::shell {

// The event with a JSON payload, written out as JSON text.
ShellResult<void> emit_ui_event(AppHandle& app, std::string_view event, const nlohmann::json& payload);

// The event with the payload null.
ShellResult<void> emit_signal_event(AppHandle& app, std::string_view event);

}  // namespace lumivare::shell
