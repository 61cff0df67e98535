/*
 * Decides whether the program may end and acts on the answer. A quit from the program itself is
 * checked in request_quit and again in on_run_event, which also receives the shell's own exit
 * requests; the event's exit_prevented flag carries the verdict back.
 */
#include "core/quit_guard.hpp"

#include "core/app_state.hpp"
#include "core/app_state_access.hpp"
#include "core/companion_window.hpp"
#include "core/core_state.hpp"
#include "shell/events.hpp"

namespace lumivare {
namespace {

// The result of the emit is ignored, since the quit stays refused whether or not the web interface
// hears of it.
void refuse(shell::AppHandle& app, QuitBlock block) {
  const bool capture = block == QuitBlock::capture_active;
  open_companion_view(app, capture ? "record" : "upload");
  (void)shell::emit_ui_event(app, "desktop:quit-blocked",
                             nlohmann::json{{"reason", capture ? "capture_active" : "uploads_active"}});
}

}  // namespace

std::optional<QuitBlock> quit_block(AppState& state) {
  if (has_active_capture(state)) return QuitBlock::capture_active;
  if (!state.uploads.may_quit()) return QuitBlock::uploads_active;
  return std::nullopt;
}

void request_quit(shell::AppHandle& app) {
  AppState& state = app_state_of(app);
  if (const auto block = quit_block(state)) {
    refuse(app, *block);
    return;
  }
  // The exit request passes the same handler as the shell's own requests.
  shell::RunEvent exit_request;
  exit_request.kind = shell::RunEvent::Kind::exit_requested;
  exit_request.exit_code = 0;
  on_run_event(app, exit_request);
  // Work may have begun since the check above; on_run_event has then already refused and told the
  // user.
  if (!exit_request.exit_prevented) app.exit(exit_request.exit_code);
}

void on_run_event(shell::AppHandle& app, shell::RunEvent& event) {
  if (event.kind != shell::RunEvent::Kind::exit_requested) return;
  // Before start-up installed the state there is no work to guard.
  const auto core = installed_core_state(app);
  if (!core || !core->state) return;
  AppState& state = *core->state;
  if (const auto block = quit_block(state)) {
    event.prevent_exit();
    refuse(app, *block);
    return;
  }
  // exchange returns the earlier value, so the first allowed request finds false and cancels the
  // work, and later ones skip it.
  if (!core->exit_cancelled_session_work.exchange(true)) cancel_session_bound_work(state);
}

}  // namespace lumivare
