#pragma once
// Builds and runs the webview application: the builder collects the
// services and handlers, `build` turns it and the built-in context into an
// application (claiming the single-instance name), and `run` hands the main
// thread to the event loop for good.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_handle.hpp"
#include "shell/builtin_context.hpp"
#include "shell/invocation.hpp"
#include "shell/shell_error.hpp"

namespace lumivare::shell {

// What happens to a window, as the window-event handler sees it.
struct WindowEvent {
  enum class Kind { close_requested, scale_factor_changed };
  Kind kind;
  double scale_factor = 1.0;  // scale_factor_changed: the new factor
  // close_requested: the handler keeps the window open by calling this.
  void prevent_close() noexcept { close_prevented = true; }
  bool close_prevented = false;
};

// What happens to the application, as the run-event handler sees it.
struct RunEvent {
  enum class Kind { exit_requested };
  Kind kind = Kind::exit_requested;
  int exit_code = 0;
  void prevent_exit() noexcept { exit_prevented = true; }
  bool exit_prevented = false;
};

// The program's handlers, called on the main thread.
using SecondInstanceHandler =
    std::function<void(AppHandle&, std::vector<std::string> arguments, std::string working_directory)>;
// Runs once when the loop is ready, after the configured windows exist; an
// error ends start-up with "Failed to setup app: {error}" and exit code 101.
using SetupHook = std::function<std::expected<void, std::string>(AppHandle&)>;
using MenuEventHandler = std::function<void(AppHandle&, std::string_view menu_id)>;
using WindowEventHandler = std::function<void(AppHandle&, Window&, WindowEvent&)>;
// Answers whether the call was taken; a call not taken is rejected with
// "Command {} not found".
using InvokeHandler = std::function<bool(AppHandle&, Invocation&)>;
using RunEventHandler = std::function<void(AppHandle&, RunEvent&)>;

class Application;

// What only a test build of the program changes; the defaults are the
// program's own.
struct ShellOptions {
  // WebKitWebDriver may drive the program, which then runs beside any other
  // instance.
  bool automation = false;
  // The web inspector in the page's context menu.
  bool developer_extras = false;
  // Where bubblewrap is run from for the sandbox probe; empty: where
  // Debian's WebKitGTK looks for it.
  std::string bubblewrap;
};

class ApplicationBuilder {
 public:
  // Draws the per-process invoke key from the operating system's random
  // source; fails when that source does. Starts the sandbox probe.
  static ShellResult<ApplicationBuilder> create(ShellOptions options = {});

  ApplicationBuilder(ApplicationBuilder&&) noexcept;
  ApplicationBuilder& operator=(ApplicationBuilder&&) noexcept;
  ~ApplicationBuilder();

  // The services, in the order the program registers them.
  ApplicationBuilder& single_instance(SecondInstanceHandler on_second_instance);
  // Links in the page that ask for a new window go to the system browser.
  ApplicationBuilder& opener();
  // The page's alert and confirm become native dialogs.
  ApplicationBuilder& dialog();

  ApplicationBuilder& setup(SetupHook hook);
  ApplicationBuilder& on_menu_event(MenuEventHandler handler);
  ApplicationBuilder& on_window_event(WindowEventHandler handler);
  ApplicationBuilder& invoke_handler(InvokeHandler handler);

  // The program's own command-line arguments (argv[0] first). Arguments the
  // shell does not know are handed to the single-instance callback, never
  // refused.
  ApplicationBuilder& arguments(std::vector<std::string> argv);

  // Builds the application from the context. When another instance already
  // runs, hands it this process's arguments and working directory and ends
  // the process with exit code 0.
  ShellResult<Application> build(BuiltInContext context) &&;

  struct State;

 private:
  explicit ApplicationBuilder(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

class Application {
 public:
  Application(Application&&) noexcept;
  Application& operator=(Application&&) noexcept;
  ~Application();

  AppHandle& handle();

  // Runs the event loop on the calling (main) thread; the process ends
  // when the loop does.
  [[noreturn]] void run(RunEventHandler on_run_event) &&;

  class Impl;

 private:
  friend class ApplicationBuilder;
  explicit Application(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace lumivare::shell
