/*
 * Shows, minimizes and sizes the main window, and routes window, tray and second-launch events to
 * those steps. Each function looks the window up again by name instead of keeping a pointer, and
 * copes with its absence. Sizing follows the stored compact flag, which the event paths read
 * without blocking and do without when it cannot be had. Putting the window away needs the
 * installed AppState, while revealing it does not.
 */
#include "core/companion_window.hpp"

#include <cstdio>

#include "base/errors.hpp"
#include "core/app_state.hpp"
#include "core/app_state_access.hpp"
#include "core/preferences.hpp"
#include "core/preferences_apply.hpp"
#include "core/window_geometry.hpp"
#include "shell/events.hpp"

namespace lumivare {
namespace {

constexpr std::string_view kExpandFailed =
    "Could not expand the companion. Try expanding it again before opening this view.";

// The stored compact flag, read without waiting: the handlers that only
// need it skip their work rather than block the main thread.
std::optional<bool> compact_flag_now(shell::AppHandle& app) {
  // An empty answer means "unknown", which is not the same as false: callers test the optional
  // itself, so a stored false still leads to a fit for the expanded form.
  const auto state = try_get_app_state(app);
  if (!state || !state->preferences) return std::nullopt;
  auto guard = state->preferences->try_lock();
  if (!guard) return std::nullopt;
  return (*guard)->preferences.compact;
}

}  // namespace

void prepare_companion_window(shell::AppHandle& app, bool pinned, bool compact) {
  shell::Window* window = app.get_window(kMainWindow);
  if (window == nullptr) return;
  (void)window->set_always_on_top(pinned);
  const auto fitted = fit_companion_window(*window, compact);
  // After a successful fit the window's visibility is left as it was; only a failed one forces it
  // into view.
  if (fitted) return;
  const std::string line = "Lumivare initial window sizing: " + fitted.error().message + "\n";
  (void)std::fwrite(line.data(), 1, line.size(), stderr);
  (void)window->unminimize();
  (void)window->show();
}

void reveal_companion_window(shell::AppHandle& app) {
  shell::Window* window = app.get_window(kMainWindow);
  if (window == nullptr) return;
  // An unknown flag skips only the fit; the window is still brought forward, at the size it has.
  if (const auto compact = compact_flag_now(app)) (void)fit_companion_window(*window, *compact);
  (void)window->unminimize();
  (void)window->show();
  (void)window->set_focus();
}

Result<void> hide_companion_window(shell::AppHandle& app) {
  // This ends the process when no state is installed, so a caller that may run before start-up has
  // finished must check first, as on_window_event does.
  AppState& state = app_state_of(app);
  shell::Window* window = app.get_window(kMainWindow);
  if (window == nullptr) return fail(errors::window_unavailable);
  const bool can_come_back = state.tray_available.load() || state.global_shortcut_available.load();
  // The whole && expression is the condition of the choice: on "linux" it is false even with a
  // tray, so the window is minimized; elsewhere it hides only if the tray or the shortcut can
  // bring it back.
  const auto done = can_come_back && state.config.platform != "linux" ? window->hide() : window->minimize();
  if (!done) return fail(errors::window_unavailable);
  return {};
}

void open_companion_view(shell::AppHandle& app, std::string_view view) {
  // The outcome is kept rather than returned at once: the window is revealed either way, and the
  // page is then told which of the two happened.
  const auto expanded = set_compact_mode(app, app_state_of(app), false);
  reveal_companion_window(app);
  if (expanded) {
    (void)shell::emit_ui_event(app, "desktop:navigate", nlohmann::json{{"view", std::string(view)}});
  } else {
    (void)shell::emit_ui_event(app, "desktop:window-error", nlohmann::json{{"message", std::string(kExpandFailed)}});
  }
}

void on_window_event(shell::AppHandle& app, shell::Window& window, shell::WindowEvent& event) {
  (void)window;
  switch (event.kind) {
    case shell::WindowEvent::Kind::close_requested:
      // Comes first, so that the window stays open even when there is no state yet or putting it
      // away fails.
      event.prevent_close();
      // Before start-up registered the state there is nothing to decide
      // with; the window simply stays.
      if (try_get_app_state(app)) (void)hide_companion_window(app);
      return;
    case shell::WindowEvent::Kind::scale_factor_changed:
      if (const auto compact = compact_flag_now(app)) {
        if (shell::Window* main = app.get_window(kMainWindow)) (void)fit_companion_window(*main, *compact);
      }
      return;
  }
}

void on_second_instance(shell::AppHandle& app, const std::vector<std::string>& arguments,
                        const std::string& working_directory) {
  (void)arguments;
  (void)working_directory;
  reveal_companion_window(app);
}

void on_tray_event(shell::AppHandle& app, TrayEvent event) {
  if (event == TrayEvent::double_click) reveal_companion_window(app);
}

}  // namespace lumivare
