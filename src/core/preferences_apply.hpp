#pragma once
// Putting preferences into effect on the companion window, saving them, and
// restoring the old state when any step fails.

#include "base/command_error.hpp"
#include "core/preferences.hpp"
#include "shell/app_handle.hpp"

namespace lumivare {

struct AppState;

// Launch at login is not available in this build. An explicit request for
// it is refused; a value carried over from the stored preferences (a
// hand-edited or foreign preferences.json) is kept as it is, so that the
// paths that copy the stored preferences and change one member (pin, theme,
// compact form, opening a view) keep working.
enum class LaunchAtLogin { requested, carried_over };

// Sets always-on-top and the compact form when they change, sets the theme
// every time, stores and writes the preferences; on the first failure the
// window, the theme and the stored value are put back (failures of that
// rollback are ignored) and the failure is returned. Holds the preferences
// mutex throughout. Main thread.
Result<Preferences> apply_preferences(shell::AppHandle& app, AppState& state, const Preferences& next,
                                      LaunchAtLogin launch_at_login = LaunchAtLogin::requested);

// A copy of the stored preferences with `change` applied to it, put into
// effect by apply_preferences.
template <class Change>
Result<Preferences> change_preferences(shell::AppHandle& app, AppState& state, Change change);

// The stored preferences with the compact flag replaced.
Result<Preferences> set_compact_mode(shell::AppHandle& app, AppState& state, bool compact);

// The stored preferences, copied under the preferences mutex.
Result<Preferences> stored_preferences_copy(AppState& state);

template <class Change>
Result<Preferences> change_preferences(shell::AppHandle& app, AppState& state, Change change) {
  auto copy = stored_preferences_copy(state);
  if (!copy) return copy;
  change(*copy);
  return apply_preferences(app, state, *copy, LaunchAtLogin::carried_over);
}

}  // namespace lumivare
