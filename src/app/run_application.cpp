#include "app/run_application.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <string>
#include <vector>

#include "app/generated_context.hpp"
#include "app/setup.hpp"
#include "app/test_build_overrides.hpp"
#include "base/fatal.hpp"
#include "core/companion_window.hpp"
#include "core/dispatcher.hpp"
#include "core/menu.hpp"
#include "core/quit_guard.hpp"
#include "shell/application.hpp"

namespace lumivare {

void run_application(int argc, char** argv) {
  // Process-wide TLS and HTTP initialisation, before any thread exists.
  // A library that was already initialised refuses quietly, which is fine.
  (void)OPENSSL_init_ssl(0, nullptr);
  (void)curl_global_init(CURL_GLOBAL_DEFAULT);

  // A test build's overrides, read once; a release build's are the
  // defaults.
  std::vector<std::string> arguments(argv, argv + argc);
  const TestBuildOverrides overrides = read_test_build_overrides(arguments);

  // The builder, with its per-process invoke key.
  auto builder = shell::ApplicationBuilder::create(overrides.shell);
  if (!builder) fatal_exit("Lumivare could not start: " + builder.error().message);
  builder->arguments(std::move(arguments));

  // The shell's services, in this order.
  builder->single_instance(on_second_instance).opener().dialog();

  // The handlers: setup hook, menu events, window events, commands.
  // The managers exist before the handlers, which are bound to them.
  const ProgramManagers managers;
  auto registry = build_command_registry(managers, overrides);
  builder->setup([managers, overrides](shell::AppHandle& app) { return setup_app(app, managers, overrides); })
      .on_menu_event(on_menu_event)
      .on_window_event(on_window_event)
      .invoke_handler([registry](shell::AppHandle& app, shell::Invocation& invocation) {
        return dispatch_command(registry, app.program_slot(), &app, invocation);
      });

  // The built-in context on a thread with an 8 MiB stack, joined.
  shell::BuiltInContext context = run_on_context_thread<shell::BuiltInContext>(
      [failure = overrides.fail_context] { return build_context_on_thread(failure); });

  // The application; a second launch hands over and ends here.
  auto application = std::move(*builder).build(std::move(context));
  if (!application) fatal_exit("Lumivare could not start: " + application.error().message);

  // The event loop, which ends the process.
  std::move(*application).run(on_run_event);
}

void app_main(int argc, char** argv) { run_application(argc, argv); }

}  // namespace lumivare
