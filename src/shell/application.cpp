#include "shell/application.hpp"

#include <array>

#include "base/crypto.hpp"
#include "shell/detail/main_thread.hpp"
#include "shell/detail/shell_app.hpp"
#include "shell/detail/web_sandbox.hpp"

namespace lumivare::shell {

class Application::Impl {
 public:
  std::unique_ptr<detail::ShellApp> app;
};

// ---- builder ---------------------------------------------------------------

ApplicationBuilder::ApplicationBuilder(std::unique_ptr<State> state) : state_(std::move(state)) {}
ApplicationBuilder::ApplicationBuilder(ApplicationBuilder&&) noexcept = default;
ApplicationBuilder& ApplicationBuilder::operator=(ApplicationBuilder&&) noexcept = default;
ApplicationBuilder::~ApplicationBuilder() = default;

ShellResult<ApplicationBuilder> ApplicationBuilder::create(ShellOptions options) {
  std::array<std::byte, 32> key{};
  if (!random_bytes(key)) return shell_failure("the operating system's random source is unavailable");
  auto state = std::make_unique<State>();
  state->invoke_key = hex_lower(key);
  // Before any thread exists, as it may change the environment; and before
  // the web engine or anything else asks GLib for the runtime folder, which
  // GLib reads once.
  state->runtime_folder = detail::RuntimeFolder::provide();
  // The sandbox probe runs in the background while the rest starts.
  detail::start_web_sandbox_probe(options.bubblewrap);
  state->options = std::move(options);
  return ApplicationBuilder(std::move(state));
}

ApplicationBuilder& ApplicationBuilder::single_instance(SecondInstanceHandler on_second_instance) {
  state_->single_instance = true;
  state_->on_second_instance = std::move(on_second_instance);
  return *this;
}

ApplicationBuilder& ApplicationBuilder::opener() {
  state_->opener = true;
  return *this;
}

ApplicationBuilder& ApplicationBuilder::dialog() {
  state_->dialog = true;
  return *this;
}

ApplicationBuilder& ApplicationBuilder::setup(SetupHook hook) {
  state_->setup = std::move(hook);
  return *this;
}

ApplicationBuilder& ApplicationBuilder::on_menu_event(MenuEventHandler handler) {
  state_->on_menu_event = std::move(handler);
  return *this;
}

ApplicationBuilder& ApplicationBuilder::on_window_event(WindowEventHandler handler) {
  state_->on_window_event = std::move(handler);
  return *this;
}

ApplicationBuilder& ApplicationBuilder::invoke_handler(InvokeHandler handler) {
  state_->invoke = std::move(handler);
  return *this;
}

ApplicationBuilder& ApplicationBuilder::arguments(std::vector<std::string> argv) {
  state_->argv = std::move(argv);
  return *this;
}

ShellResult<Application> ApplicationBuilder::build(BuiltInContext context) && {
  detail::mark_main_thread();
  if (state_->argv.empty()) state_->argv.emplace_back("lumivare");
  // Window placement and keep-above work on X11 only; Wayland is the
  // fallback where no X server is reachable.
  gdk_set_allowed_backends("x11,wayland");
  // GTK ends the process itself when it finds no display during the
  // application's start-up; opening it here turns that into an error.
  // The caller ends the process on a failure here, without running
  // destructors: the runtime folder goes first.
  if (!gtk_init_check(nullptr, nullptr)) {
    state_->runtime_folder.remove();
    return shell_failure("cannot open the display");
  }
  if (!g_application_id_is_valid(context.identifier.c_str())) {
    state_->runtime_folder.remove();
    return shell_failure("invalid application identifier " + context.identifier);
  }
  auto app = std::make_unique<detail::ShellApp>(std::move(state_), std::move(context));
  // A failed registration destroys `app`, and the runtime folder with it.
  if (auto registered = app->register_instance(); !registered) return std::unexpected(registered.error());
  auto impl = std::make_unique<Application::Impl>();
  impl->app = std::move(app);
  return Application(std::move(impl));
}

// ---- application -------------------------------------------------------------

Application::Application(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Application::Application(Application&&) noexcept = default;
Application& Application::operator=(Application&&) noexcept = default;
Application::~Application() = default;

AppHandle& Application::handle() { return *impl_->app; }

void Application::run(RunEventHandler on_run_event) && {
  // The application object lives until the process ends.
  detail::ShellApp* app = impl_->app.release();
  app->run(std::move(on_run_event));
}

}  // namespace lumivare::shell
