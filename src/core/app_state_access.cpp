#include "core/app_state_access.hpp"

#include "base/fatal.hpp"
#include "core/app_state.hpp"

namespace lumivare {

AppState& app_state_of(shell::AppHandle& app) {
  auto state = app.try_state<AppState>();
  if (!state) fatal_exit("Lumivare: the shared state `lumivare::AppState` is not managed");
  // The managed store keeps its values for the life of the process.
  return *state;
}

std::shared_ptr<AppState> try_get_app_state(shell::AppHandle& app) { return app.try_state<AppState>(); }

bool has_active_capture(AppState& state) { return state.session_end.has_active_capture(); }

void cancel_session_bound_work(AppState& state) { state.session_end.cancel_work(); }

}  // namespace lumivare
