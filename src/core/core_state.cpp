#include "core/core_state.hpp"

#include <utility>

namespace lumivare {

bool install_app_state(shell::ProgramSlot& slot, std::shared_ptr<AppState> state) {
  return slot.install(std::make_shared<CoreState>(std::move(state)));
}

bool install_app_state(shell::AppHandle& app, std::shared_ptr<AppState> state) {
  return install_app_state(app.program_slot(), std::move(state));
}

std::shared_ptr<CoreState> installed_core_state(const shell::ProgramSlot& slot) {
  // Only start-up installs into the slot; anything else there counts as
  // nothing installed.
  return std::dynamic_pointer_cast<CoreState>(slot.get());
}

std::shared_ptr<CoreState> installed_core_state(shell::AppHandle& app) {
  return installed_core_state(app.program_slot());
}

}  // namespace lumivare
