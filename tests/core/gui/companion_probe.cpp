// A small program around the real shell and the core's window, menu, tray,
// preferences and quit handling, driven line by line on standard input by
// the GUI tests (companion_gui_test.py), which look at the result through
// the X server, the window manager and the session bus.
//
// Input lines (each runs on the main thread; answers go to standard output):
//   command <name> <json arguments>   answer resolved|rejected <json>
//   menu <id>                          done
//   capture on|off                     done   (what the recording store reports)
//   uploads <count>                    done
//   window                             window <x> <y> <width> <height> minimized=<0|1>
// At start-up, after the setup hook: "ready".
//
// Environment: PROBE_DIR, the folder holding preferences.json.

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/environment.hpp"
#include "core/app_state.hpp"
#include "core/app_state_access.hpp"
#include "core/companion_window.hpp"
#include "core/core_state.hpp"
#include "core/desktop_commands.hpp"
#include "core/dispatcher.hpp"
#include "core/menu.hpp"
#include "core/preferences.hpp"
#include "core/quit_guard.hpp"
#include "shell/application.hpp"

namespace lumivare {
namespace {

std::mutex output_mutex;  // guards standard output

void say(const std::string& line) {
  std::lock_guard lock(output_mutex);
  std::cout << line << std::endl;  // flushed: the process may end with _Exit
}

class PrintedReply : public shell::ReplyChannel {
 public:
  void resolve(nlohmann::json value) override { say("answer resolved " + value.dump()); }
  void reject(nlohmann::json value) override { say("answer rejected " + value.dump()); }
};

std::atomic<bool> capture_active{false};

void run_line(shell::AppHandle& app, const std::shared_ptr<const CommandRegistry>& registry, const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  if (verb == "command") {
    std::string name;
    in >> name;
    std::string rest;
    std::getline(in, rest);
    shell::Invocation invocation{name, rest.empty() ? nlohmann::json::object() : nlohmann::json::parse(rest),
                                 std::make_unique<PrintedReply>()};
    if (!dispatch_command(registry, app.program_slot(), &app, invocation)) say("answer unknown");
  } else if (verb == "menu") {
    std::string id;
    in >> id;
    on_menu_event(app, id);
    say("done");
  } else if (verb == "capture") {
    std::string on;
    in >> on;
    capture_active = on == "on";
    say("done");
  } else if (verb == "uploads") {
    std::size_t count = 0;
    in >> count;
    // The probe's own holds stand for running uploads.
    static std::vector<CountHold> uploads;
    uploads.clear();
    for (std::size_t held = 0; held < count; ++held) uploads.push_back(app_state_of(app).uploads.count_transfer());
    say("done");
  } else if (verb == "window") {
    shell::Window* window = app.get_window("main");
    const auto position = window->outer_position();
    const auto size = window->inner_size();
    const auto minimized = window->is_minimized();
    say("window " + std::to_string(position ? position->x : -1) + " " + std::to_string(position ? position->y : -1) +
        " " + std::to_string(size ? size->width : 0) + " " + std::to_string(size ? size->height : 0) +
        " minimized=" + std::to_string(minimized && *minimized ? 1 : 0));
  } else {
    say("unknown " + verb);
  }
}

std::expected<void, std::string> setup(shell::AppHandle& app, const std::shared_ptr<const CommandRegistry>& registry) {
  const auto folder = environment_value("PROBE_DIR");
  if (!folder) return std::unexpected(std::string("PROBE_DIR is not set"));
  auto state = std::make_shared<AppState>();
  state->preferences_path = std::filesystem::path(*folder) / "preferences.json";
  state->config = build_app_config();
  auto stored = load_or_create_preferences(state->preferences_path);
  if (!stored) return std::unexpected(stored.error().message);
  state->preferences = std::make_shared<Guarded<StoredPreferences>>(*stored);
  state->session_end.join({.has_active_capture = [] { return capture_active.load(); }});

  prepare_companion_window(app, stored->preferences.pinned, stored->preferences.compact);
  (void)install_app_state(app, state);
  if (auto menus = install_app_menu(app); !menus) return menus;

  std::thread([&app, registry] {
    std::string line;
    while (std::getline(std::cin, line)) {
      app.run_on_main_thread([&app, registry, line] { run_line(app, registry, line); });
    }
  }).detach();
  say(std::string("ready tray=") + (state->tray_available ? "1" : "0"));
  return {};
}

shell::BuiltInContext probe_context() {
  shell::BuiltInContext context;
  context.identifier = "com.lumivare.desktop.guiprobe";
  context.product_name = "Lumivare";
  context.version = "1.0.0";
  shell::WindowDefinition main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Lumivare Probe";
  main.width = 412;
  main.height = 700;
  main.resizable = false;
  main.incognito = true;
  context.windows.push_back(main);
  context.security.command_windows = {"main"};
  // A small opaque square, so the tray item has an icon of its own.
  context.icon.width = 16;
  context.icon.height = 16;
  context.icon.rgba.assign(std::size_t{16} * 16 * 4, 0xff);
  return context;
}

}  // namespace
}  // namespace lumivare

int main(int argc, char** argv) {
  using namespace lumivare;
  auto builder = shell::ApplicationBuilder::create();
  if (!builder) return 2;
  builder->arguments(std::vector<std::string>(argv, argv + argc));
  auto registry = std::make_shared<CommandRegistry>();
  register_desktop_commands(*registry);
  std::shared_ptr<const CommandRegistry> commands = registry;
  builder->single_instance(on_second_instance)
      .setup([commands](shell::AppHandle& app) { return setup(app, commands); })
      .on_menu_event(on_menu_event)
      .on_window_event(on_window_event)
      .invoke_handler([commands](shell::AppHandle& app, shell::Invocation& invocation) {
        return dispatch_command(commands, app.program_slot(), &app, invocation);
      });
  auto application = std::move(*builder).build(probe_context());
  if (!application) {
    std::cerr << "probe: " << application.error().message << std::endl;
    return 2;
  }
  std::move(*application).run(on_run_event);
}
