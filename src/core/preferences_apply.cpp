/*
 * Moves the window, the stored value and the file from one set of preferences to another under a
 * single hold of the preferences mutex. The window changes first, then memory, then the file;
 * `step` carries the first failure and makes the later steps be skipped. A failure leads to the
 * rollback at the end, unless the new file is already in place.
 */
#include "core/preferences_apply.hpp"

#include "base/errors.hpp"
#include "core/app_state.hpp"
#include "core/window_geometry.hpp"

namespace lumivare {
namespace {

constexpr ErrorText kAutostartUnavailable{"autostart_unavailable", "Launch at login is not available in this build."};
constexpr ErrorText kPinUnavailable{"pin_unavailable", "This system could not keep the companion on top."};

// A value outside the enum also gives the system theme.
shell::Theme window_theme(ThemePreference theme) noexcept {
  switch (theme) {
    case ThemePreference::light:
      return shell::Theme::light;
    case ThemePreference::dark:
      return shell::Theme::dark;
    case ThemePreference::system:
    default:
      return shell::Theme::system;
  }
}

}  // namespace

// The lock ends with this call, so change_preferences can go on to apply_preferences, which takes
// the same mutex itself.
Result<Preferences> stored_preferences_copy(AppState& state) {
  if (!state.preferences) return fail(errors::native_state_unavailable);
  auto guard = state.preferences->lock_or_error();
  if (!guard) return std::unexpected(guard.error());
  return (*guard)->preferences;
}

Result<Preferences> apply_preferences(shell::AppHandle& app, AppState& state, const Preferences& next,
                                      LaunchAtLogin launch_at_login) {
  if (next.launchAtLogin && launch_at_login == LaunchAtLogin::requested) return fail(kAutostartUnavailable);
  if (!state.preferences) return fail(errors::native_state_unavailable);
  // Held across the window operations and the write, so that two applies
  // never interleave; nothing else is locked meanwhile.
  auto guard = state.preferences->lock_or_error();
  if (!guard) return std::unexpected(guard.error());
  // A copy, not a reference, because the stored value is overwritten below and the rollback needs
  // the old one.
  const Preferences old = (*guard)->preferences;

  shell::Window* window = app.get_window("main");
  if (window == nullptr) return fail(errors::native_state_unavailable);

  const bool pinned_changes = next.pinned != old.pinned;
  const bool compact_changes = next.compact != old.compact;
  Result<void> step;
  if (pinned_changes && !window->set_always_on_top(next.pinned)) step = fail(kPinUnavailable);
  if (step && compact_changes) step = fit_companion_window(*window, next.compact);
  if (step && !window->set_theme(window_theme(next.theme))) step = fail(errors::native_state_unavailable);
  // Memory is updated before the write because the writer serializes the whole guarded record,
  // device id included.
  if (step) {
    (*guard)->preferences = next;
    auto written = write_preferences_reporting(state.preferences_path, **guard, state.preferences_writes);
    // Once the new file has taken the old one's place (only the folder's
    // flush failed), a restart reads the new values: memory and the window
    // keep them, and the change counts as made.
    if (written || written.error().target_replaced) return next;
    step = std::unexpected(std::move(written.error().error));
  }
  if (step) return next;

  // The rollback goes by what was meant to change, not by which step failed. If pinning fails
  // while compact also changes, the old compact form is applied again although the new one was
  // never tried.
  if (compact_changes) (void)fit_companion_window(*window, old.compact);
  if (pinned_changes) (void)window->set_always_on_top(old.pinned);
  (void)window->set_theme(window_theme(old.theme));
  (*guard)->preferences = old;
  return std::unexpected(step.error());
}

Result<Preferences> set_compact_mode(shell::AppHandle& app, AppState& state, bool compact) {
  return change_preferences(app, state, [compact](Preferences& preferences) { preferences.compact = compact; });
}

}  // namespace lumivare
