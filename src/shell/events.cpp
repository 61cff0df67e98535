/*
 * Guards the application's emit with one name check that both functions pass through.
 */
#include "shell/events.hpp"

#include <fmt/format.h>

#include "shell/page_channel.hpp"

namespace lumivare::shell {

ShellResult<void> emit_ui_event(AppHandle& app, std::string_view event, const nlohmann::json& payload) {
  if (!is_valid_event_name(event)) return shell_failure(fmt::format("invalid event name `{}`", event));
  return app.emit(event, payload);
}

// `nullptr` converts to a temporary JSON null, which lives until the call returns.
ShellResult<void> emit_signal_event(AppHandle& app, std::string_view event) {
  return emit_ui_event(app, event, nullptr);
}

}  // namespace lumivare::shell
