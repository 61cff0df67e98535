#pragma once
// What the core keeps with the application, in the shell's program slot:
// the shared state every command body gets, the menu as it is shown now,
// and whether an exit has already stopped the session's work. Start-up
// installs it with the state; the dispatcher, the menu, the desktop
// commands and the quit guard reach it through the application handle.

#include <atomic>
#include <memory>

#include "base/install_once.hpp"
#include "core/menu.hpp"
#include "shell/app_handle.hpp"
#include "shell/program_slot.hpp"

namespace lumivare {

struct AppState;

struct CoreState final : shell::ProgramData {
  explicit CoreState(std::shared_ptr<AppState> shared_state) : state(std::move(shared_state)) {}

  const std::shared_ptr<AppState> state;
  // Installed by start-up's menu step, after the state; until then the
  // menu's commands answer native_state_unavailable.
  InstallOnce<MenuLocale> menu_locale;
  InstallOnce<ContextMenu> context_menu;
  // The first allowed exit cancels the session-bound work; later exit
  // requests before the process is gone do not cancel it again.
  std::atomic<bool> exit_cancelled_session_work{false};
};

// Start-up's installation of `state` with the application (or into a
// bare slot, for a dispatcher without one). Answers whether it was
// installed: the first installation wins, a later one is dropped.
bool install_app_state(shell::ProgramSlot& slot, std::shared_ptr<AppState> state);
bool install_app_state(shell::AppHandle& app, std::shared_ptr<AppState> state);

// The installed core state, or null before start-up installed it.
std::shared_ptr<CoreState> installed_core_state(const shell::ProgramSlot& slot);
std::shared_ptr<CoreState> installed_core_state(shell::AppHandle& app);

}  // namespace lumivare
