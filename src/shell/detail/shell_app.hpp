#pragma once
// The shell's implementation types, shared by its .cpp files only: the
// running application (the AppHandle), its windows and their webviews.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/glib_owners.hpp"
#include "shell/app_handle.hpp"
#include "shell/application.hpp"
#include "shell/detail/background_value.hpp"
#include "shell/detail/runtime_folder.hpp"
#include "shell/detail/tray_icons.hpp"
#include "shell/page_channel.hpp"
#include "shell/reply_composer.hpp"

namespace lumivare::shell {

// What the builder collected; the running application keeps it.
struct ApplicationBuilder::State {
  std::string invoke_key;
  ShellOptions options;
  std::vector<std::string> argv;
  bool single_instance = false;
  SecondInstanceHandler on_second_instance;
  bool opener = false;
  bool dialog = false;
  SetupHook setup;
  MenuEventHandler on_menu_event;
  WindowEventHandler on_window_event;
  InvokeHandler invoke;
  // The private runtime folder made at start, when the environment had
  // none; it goes when the process ends.
  detail::RuntimeFolder runtime_folder;
};

}  // namespace lumivare::shell

namespace lumivare::shell::detail {

class ShellApp;

// The window icon in the sizes window lists show; runs on any thread.
std::vector<GObjectPtr<GdkPixbuf>> scale_window_icon(const WindowIcon& icon);

// One window with its webview. The window is made (and shown) first; its
// webview follows once the web context exists. Everything here is touched
// on the main thread only; the Window operations hop there first.
class ShellWindow final : public Window {
 public:
  ShellWindow(ShellApp& app, const WindowDefinition& definition);
  ~ShellWindow() override;

  const std::string& label() const override { return label_; }
  ShellResult<PhysicalSize> inner_size() override;
  ShellResult<PhysicalSize> outer_size() override;
  ShellResult<void> set_size(PhysicalSize size) override;
  ShellResult<void> set_min_size(std::optional<PhysicalSize> size) override;
  ShellResult<void> set_max_size(std::optional<PhysicalSize> size) override;
  ShellResult<PhysicalPosition> outer_position() override;
  ShellResult<void> set_outer_position(PhysicalPosition position) override;
  ShellResult<double> scale_factor() override;
  ShellResult<std::optional<Monitor>> current_monitor() override;
  ShellResult<std::optional<Monitor>> primary_monitor() override;
  ShellResult<void> minimize() override;
  ShellResult<void> unminimize() override;
  ShellResult<bool> is_minimized() override;
  ShellResult<void> show() override;
  ShellResult<void> hide() override;
  ShellResult<bool> is_visible() override;
  ShellResult<void> set_focus() override;
  ShellResult<void> set_always_on_top(bool on_top) override;
  ShellResult<void> set_theme(Theme theme) override;

  // Main thread only.
  ShellApp& app() const noexcept { return app_; }
  GtkWindow* gtk_window() const noexcept { return window_; }
  WebKitWebView* web_view() const noexcept { return view_; }
  EventListeners& listeners() noexcept { return listeners_; }
  // The replies this window's page holds in parts; replies that outlive
  // the window find it gone.
  const std::shared_ptr<ReplyComposer>& composer() const noexcept { return composer_; }
  ShellResult<void> start_dragging();
  // Puts the webview into the window and starts loading its page.
  void attach_web_view(const WindowDefinition& definition);
  // Delivers one event to the page when it listens for it.
  void deliver_event(const std::string& name, const std::string& script);

 private:
  void apply_geometry_hints();
  void hold_view_at_fixed_size();
  static void on_destroy(GtkWidget* widget, gpointer self);
  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);
  static void on_scale_factor(GObject* object, GParamSpec* pspec, gpointer self);
  static gboolean on_draw(GtkWidget* widget, cairo_t* cairo, gpointer self);

  ShellApp& app_;
  std::string label_;
  bool resizable_;
  GtkWindow* window_ = nullptr;  // owned by GTK's window list; cleared on destroy
  WebKitWebView* view_ = nullptr;
  std::optional<PhysicalSize> min_size_;  // logical pixels, as GTK takes them
  std::optional<PhysicalSize> max_size_;
  EventListeners listeners_;
  std::shared_ptr<ReplyComposer> composer_ = std::make_shared<ReplyComposer>();
};

// Creates the web context the pages run in: the page scheme served from
// the asset table, website data under the application's own folders, and
// automation when it is asked for.
GObjectPtr<WebKitWebContext> create_web_context(ShellApp& app);

// Creates a webview for `window` with the page scripts, the message
// handler and the navigation rules in place.
WebKitWebView* create_web_view(ShellApp& app, ShellWindow& window);

// The URI of a page of the program's own origin.
std::string page_uri(std::string_view path);

// Native dialogs, shown without waiting; `answer` runs with true for OK.
void show_alert(GtkWindow* parent, const std::string& title, const std::string& text);
void show_confirm(GtkWindow* parent, const std::string& title, const std::string& text,
                  std::move_only_function<void(bool)> answer);

// Opens a URI with the desktop's default handler.
ShellResult<void> launch_default_for_uri(const std::string& uri);

// How a call's success may go in parts: the page's composer, the command
// and the base the page named. Left empty, the answer goes whole.
struct ReplyComposition {
  std::weak_ptr<ReplyComposer> composer;
  std::string command;
  std::optional<std::uint64_t> base;
};

// Answers a page's call: resolves or rejects its promise on the main
// thread, from whichever thread answers.
std::unique_ptr<ReplyChannel> make_script_reply(WebKitScriptMessageReply* reply, JSCValue* message,
                                                ReplyComposition composition = {});

class ShellApp final : public AppHandle {
 public:
  ShellApp(std::unique_ptr<ApplicationBuilder::State> builder, BuiltInContext context);
  ~ShellApp() override;

  // AppHandle
  const BuiltInContext& context() const override { return context_; }
  Window* get_window(std::string_view label) override;
  ShellResult<void> emit(std::string_view event, const nlohmann::json& payload) override;
  ShellResult<void> open_url(std::string_view url) override;
  ShellResult<void> open_path(std::string_view path) override;
  ProgramSlot& program_slot() const override { return program_slot_; }
  void run_on_main_thread(std::function<void()> job) override;
  [[noreturn]] void exit(int code) override;

  // Claims the single-instance name; hands over and exits when another
  // instance holds it.
  ShellResult<void> register_instance();
  [[noreturn]] void run(RunEventHandler on_run_event);

  // For the windows and webviews (main thread).
  const ApplicationBuilder::State& builder() const noexcept { return *builder_; }
  GtkApplication* gtk_application() const noexcept { return application_.get(); }
  WebKitWebContext* web_context() const noexcept { return web_context_.get(); }
  // The window icon in the sizes window lists show, scaled on a thread of
  // its own while the application starts; waits for it the first time.
  const std::vector<GObjectPtr<GdkPixbuf>>& window_icon_sizes();
  bool automation() const noexcept;
  void handle_page_message(ShellWindow& window, JSCValue* value, WebKitScriptMessageReply* reply);
  void window_closing(ShellWindow& window, WindowEvent& event);
  void window_scale_changed(ShellWindow& window, double scale);
  void window_destroyed(ShellWindow& window);
  // The tray icons this application shows (main thread).
  TrayIcons& tray_icons() noexcept { return tray_icons_; }

 private:
  static int on_command_line(GApplication* app, GApplicationCommandLine* command_line, gpointer self);
  static void on_activate(GApplication* app, gpointer self);
  void start();
  void handle_shell_command(ShellWindow& window, const std::string& command, const nlohmann::json& args,
                            std::unique_ptr<ReplyChannel> reply);
  void request_exit(int code);

  std::unique_ptr<ApplicationBuilder::State> builder_;
  BuiltInContext context_;
  mutable ProgramSlot program_slot_;
  TrayIcons tray_icons_;
  GObjectPtr<GtkApplication> application_;
  GObjectPtr<WebKitWebContext> web_context_;
  std::vector<std::unique_ptr<ShellWindow>> windows_;
  BackgroundValue<std::vector<GObjectPtr<GdkPixbuf>>> icon_sizes_;
  RunEventHandler on_run_event_;
  bool started_ = false;
};

}  // namespace lumivare::shell::detail
