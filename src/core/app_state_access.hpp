#pragma once
// Reaching the shared AppState through the application handle, and what the
// core asks of the subsystems built on top of it.

#include <functional>
#include <memory>

#include "shell/app_handle.hpp"

namespace lumivare {

struct AppState;

// The registered AppState. Its absence is fatal: it cannot happen once
// start-up has succeeded.
AppState& app_state_of(shell::AppHandle& app);

// The registered AppState, or null before start-up registered it.
std::shared_ptr<AppState> try_get_app_state(shell::AppHandle& app);

// The recording store and the live transcript live in layers above the
// core, so the core reaches them through these functions, which start-up
// registers once with the shell's managed state.
struct SubsystemHooks {
  // Whether a recording is active (a writer in the active slot, or a record
  // starting, recording or paused; a poisoned store lock counts as active).
  std::function<bool(AppState&)> has_active_capture;
  // Stops the running live transcript and cancels every recording upload.
  std::function<void(AppState&)> cancel_session_bound_work;
};

// Through the registered hook. Without one, a state that holds a recording
// store counts as active, because the core cannot read it and must not quit
// past it; a state without a store has no recording.
bool has_active_capture(shell::AppHandle& app, AppState& state);

// Through the registered hook. Without one, the core cancels what it holds
// itself: the tokens of the running recording uploads (the entries stay).
void cancel_session_bound_work(shell::AppHandle& app, AppState& state);

}  // namespace lumivare
