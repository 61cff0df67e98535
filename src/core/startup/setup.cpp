#include "core/startup/setup.hpp"

#include <csignal>
#include <cstdlib>

#include "shell/events.hpp"
#include "shell/unix_signals.hpp"

namespace lumivare {
namespace {

constexpr char kMainWindow[] = "main";

void reveal_main_window(shell::AppHandle& app) {
  shell::Window* window = app.get_window(kMainWindow);
  if (window == nullptr) return;
  (void)window->unminimize();
  (void)window->show();
  (void)window->set_focus();
}

#if defined(LUMIVARE_TEST_BUILD)
// SIGUSR1 makes a test build emit the two events the menu's update item
// sends, so the end-to-end tests can watch events reach the page.
void emit_test_events(shell::AppHandle& app) {
  (void)shell::emit_ui_event(app, "desktop:navigate", {{"view", "about"}});
  (void)shell::emit_signal_event(app, "desktop:check-updates");
}
#endif

}  // namespace

std::expected<void, std::string> setup_app(shell::AppHandle& app) {
#if defined(LUMIVARE_TEST_BUILD)
  if (const char* failure = std::getenv("LUMIVARE_TEST_FAIL_SETUP")) return std::unexpected(std::string(failure));
  shell::watch_unix_signal(SIGUSR1, [&app] { emit_test_events(app); });
#endif
  // The start-up sequence (application folder, preferences, the shared
  // state, the window fit, menu and tray, background work) takes this
  // place; until it lands the window only has to be shown.
  reveal_main_window(app);
  return {};
}

void on_second_instance(shell::AppHandle& app, std::vector<std::string>, std::string) { reveal_main_window(app); }

std::shared_ptr<const CommandRegistry> build_command_registry() {
  auto registry = std::make_shared<CommandRegistry>();
  // Each subsystem adds its command bodies here as it lands.
  return registry;
}

}  // namespace lumivare
