#pragma once
// Reaching the shared AppState through the application handle, and what the
// core asks of the subsystems built on top of it.

#include <memory>

#include "shell/app_handle.hpp"

namespace lumivare {

struct AppState;

// The AppState start-up installed (install_app_state, core_state.hpp). Its
// absence is fatal: it cannot happen once start-up has succeeded.
AppState& app_state_of(shell::AppHandle& app);

// The installed AppState, or null before start-up installed it.
std::shared_ptr<AppState> try_get_app_state(shell::AppHandle& app);

// Whether a recording is active, through the subsystems joined to
// AppState's session_end (the recording store at start-up); without any,
// there is no recording.
bool has_active_capture(AppState& state);

// Stops the work that runs for the session: the steps joined to AppState's
// session_end (the live transcript, then the recording uploads). Never
// fails.
void cancel_session_bound_work(AppState& state);

}  // namespace lumivare
