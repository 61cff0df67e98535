#include "core/app_state_access.hpp"

#include "base/fatal.hpp"
#include "core/app_state.hpp"
#include "core/core_state.hpp"

namespace lumivare {

AppState& app_state_of(shell::AppHandle& app) {
  auto state = try_get_app_state(app);
  if (!state) fatal_exit("Lumivare: the shared state `lumivare::AppState` is not managed");
  // The application's slot keeps what start-up installed for the life of
  // the process.
  return *state;
}

std::shared_ptr<AppState> try_get_app_state(shell::AppHandle& app) {
  const auto core = installed_core_state(app);
  return core ? core->state : nullptr;
}

bool has_active_capture(AppState& state) { return state.session_end.has_active_capture(); }

void cancel_session_bound_work(AppState& state) { state.session_end.cancel_work(); }

}  // namespace lumivare
