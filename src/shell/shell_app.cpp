/*
 * Runs the GTK application: it claims the single-instance name, opens the windows and routes what
 * pages ask for. Registration comes first and the main loop second; the first local command line
 * in that loop brings up windows, web context and setup hook, in that order. A page message is
 * parsed, checked against the invoke key and the page's origin, and passed to a shell command, the
 * program's handler, a dialog or the link opener, with the answer going back through a reply
 * channel. Losing the last window leads to an exit that the program can prevent.
 */
#include "shell/detail/shell_app.hpp"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "base/fatal.hpp"
#include "base/json_members.hpp"
#include "base/json_writer.hpp"
#include "shell/detail/main_thread.hpp"
#include "shell/page_channel.hpp"

namespace lumivare::shell::detail {
namespace {

std::string unsigned_member_error(std::string_view command, std::string_view key) {
  return fmt::format("invalid args `{}` for command `{}`: expected an unsigned integer", key, command);
}

std::string text_member_error(std::string_view command, std::string_view key) {
  return fmt::format("invalid args `{}` for command `{}`: expected an event name", key, command);
}

const std::string* event_member(const nlohmann::json& args) {
  const std::string* name = json_string_at(args, "event");
  return name != nullptr && is_valid_event_name(*name) ? name : nullptr;
}

// Zero is a valid value, so absence is an empty optional. A parsed 7 is accepted; -1, 7.0 and "7"
// are not, since the JSON library holds none of them as an unsigned integer.
std::optional<std::uint64_t> unsigned_member(const nlohmann::json& args, std::string_view key) {
  if (!args.is_object()) return std::nullopt;
  const auto found = args.find(key);
  if (found == args.end() || !found->is_number_unsigned()) return std::nullopt;
  return found->get<std::uint64_t>();
}

// The scheme must be followed by at least one character: "TEL:1" passes, "tel:" alone does not.
// The length test also keeps the comparison inside the view, which need not end in a null byte.
bool opener_scheme_allowed(std::string_view url) {
  for (const std::string_view scheme : {"http:", "https:", "mailto:", "tel:"}) {
    if (url.size() > scheme.size() && g_ascii_strncasecmp(url.data(), scheme.data(), scheme.size()) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

// The icon job reads context_ through `this`, so context_ must be declared before icon_sizes_ in
// the class: members are initialised in the order of declaration, not of this list.
ShellApp::ShellApp(std::unique_ptr<ApplicationBuilder::State> builder, BuiltInContext context)
    : builder_(std::move(builder)),
      context_(std::move(context)),
      // The scaling takes a while; it runs while the application registers
      // and the web engine starts. The icon is part of the context, which
      // lives as long as this object and is never changed.
      icon_sizes_([this] { return scale_window_icon(context_.icon); }) {}

const std::vector<GObjectPtr<GdkPixbuf>>& ShellApp::window_icon_sizes() { return icon_sizes_.get(); }

// The application object is never destroyed while the process runs; this
// only matters for a build that failed halfway.
ShellApp::~ShellApp() = default;

bool ShellApp::automation() const noexcept { return builder_->options.automation; }

ShellResult<void> ShellApp::register_instance() {
  // A driven test session runs beside any other instance; so does a program
  // without the single-instance service.
  const bool unique = builder_->single_instance && !automation();
  // With HANDLES_COMMAND_LINE a launch arrives as the "command-line" signal instead of a plain
  // activation. A NON_UNIQUE application never becomes remote, so the forwarding branch below is
  // for unique ones.
  const auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE |
                                                    (unique ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE));
  application_ = GObjectPtr<GtkApplication>::adopt(gtk_application_new(context_.identifier.c_str(), flags));
  g_signal_connect(application_.get(), "command-line", G_CALLBACK(on_command_line), this);
  g_signal_connect(application_.get(), "activate", G_CALLBACK(on_activate), this);

  GErrorSlot error;
  if (!g_application_register(G_APPLICATION(application_.get()), nullptr, error.out())) {
    return shell_failure(error.message_or("the application could not be registered"));
  }
  if (g_application_get_is_remote(G_APPLICATION(application_.get()))) {
    // Another instance holds the name: it receives our arguments and
    // working directory through the command line it is sent; this process
    // then ends without touching anything of the program's.
    std::vector<char*> argv;
    // The pointers lead into the strings of builder_->argv, which must stay unchanged while GLib
    // runs. The closing null is not counted: two arguments make three entries and an argc of 2.
    for (auto& argument : builder_->argv) argv.push_back(argument.data());
    argv.push_back(nullptr);
    g_application_run(G_APPLICATION(application_.get()), static_cast<int>(argv.size() - 1), argv.data());
    // This is the member exit(), so the runtime folder is removed here too; the status of the
    // forwarded launch is not passed on.
    exit(0);
  }
  return {};
}

// Needs a successful register_instance(), which creates application_, and does not return. The
// handler is stored before the loop begins because a window destroyed inside the loop already asks
// for it.
void ShellApp::run(RunEventHandler on_run_event) {
  on_run_event_ = std::move(on_run_event);
  std::vector<char*> argv;
  for (auto& argument : builder_->argv) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const int status =
      g_application_run(G_APPLICATION(application_.get()), static_cast<int>(argv.size() - 1), argv.data());
  exit(status);
}

int ShellApp::on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer self) {
  auto& app = *static_cast<ShellApp*>(self);
  try {
    // A local command line is this process's own launch and starts the program once; a remote one
    // was forwarded by a later launch and goes to the second-instance hook.
    if (!g_application_command_line_get_is_remote(command_line)) {
      if (!app.started_) app.start();
      return 0;
    }
    if (!app.builder_->on_second_instance) return 0;
    int argc = 0;
    // The argument array is ours to free, so the strings are copied out of it; the working
    // directory belongs to the command line object and may be null.
    const GStrvPtr raw(g_application_command_line_get_arguments(command_line, &argc));
    std::vector<std::string> arguments(raw.get(), raw.get() + argc);
    const gchar* cwd = g_application_command_line_get_cwd(command_line);
    app.builder_->on_second_instance(app, std::move(arguments), cwd != nullptr ? cwd : "");
  } catch (...) {
    // Nothing may unwind into GLib.
  }
  return 0;
}

// Activation without a command line (from the desktop, over D-Bus) counts
// as another launch.
void ShellApp::on_activate(GApplication*, gpointer self) {
  auto& app = *static_cast<ShellApp*>(self);
  try {
    if (app.started_ && app.builder_->on_second_instance) app.builder_->on_second_instance(app, {}, "");
  } catch (...) {
    // Nothing may unwind into GLib.
  }
}

void ShellApp::start() {
  // Set before the work, so a start that throws, which on_command_line swallows, is not run a
  // second time.
  started_ = true;
  // The application stays up without windows until its run-event handler
  // lets it end.
  g_application_hold(G_APPLICATION(application_.get()));
  // The windows go on screen before the web engine starts: making the web
  // context loads and sets up the engine's graphics libraries, which takes
  // longer than anything else here and is not needed to show a window.
  std::vector<const WindowDefinition*> created;
  // `created` runs parallel to windows_. With a first definition that is not to be created and a
  // second that is, windows_[0] belongs to context_.windows[1], so indexes into the definitions
  // would not match.
  for (const WindowDefinition& definition : context_.windows) {
    if (!definition.create) continue;
    windows_.push_back(std::make_unique<ShellWindow>(*this, definition));
    created.push_back(&definition);
  }
  web_context_ = create_web_context(*this);
  for (std::size_t i = 0; i < windows_.size(); ++i) windows_[i]->attach_web_view(*created[i]);
  if (builder_->setup) {
    auto outcome = builder_->setup(*this);
    // This way out hands over the folder removal that exit() would otherwise do.
    if (!outcome) fatal_exit("Failed to setup app: " + outcome.error(), [this] { builder_->runtime_folder.remove(); });
  }
}

// A destroyed window stays in windows_, so the result may be one whose toolkit window is gone; its
// operations then fail with an error. An unknown label gives null.
Window* ShellApp::get_window(std::string_view label) {
  for (const auto& window : windows_) {
    if (window->label() == label) return window.get();
  }
  return nullptr;
}

// Success means that the delivery is queued, not that a page received it. The script is built
// once, before the hop, so the job owns its text and needs neither `event` nor `payload` later;
// each window then skips events it has no listener for.
ShellResult<void> ShellApp::emit(std::string_view event, const nlohmann::json& payload) {
  if (!is_valid_event_name(event)) return shell_failure(fmt::format("invalid event name `{}`", event));
  std::string name(event);
  std::string script = event_delivery_script(name, to_json_text(payload));
  post_to_main([this, name = std::move(name), script = std::move(script)] {
    for (const auto& window : windows_) window->deliver_event(name, script);
  });
  return {};
}

// The page links' scheme list is not applied here: open_path sends file: URIs this way, and that
// list does not hold them.
ShellResult<void> ShellApp::open_url(std::string_view url) {
  return call_on_main([uri = std::string(url)] { return launch_default_for_uri(uri); });
}

ShellResult<void> ShellApp::open_path(std::string_view path) {
  GErrorSlot error;
  const GCharPtr uri(g_filename_to_uri(std::string(path).c_str(), nullptr, error.out()));
  if (!uri) return shell_failure(error.message_or("invalid path"));
  return open_url(uri.get());
}

void ShellApp::run_on_main_thread(std::function<void()> job) { post_to_main(std::move(job)); }

// The process ends without running destructors (threads of the run time
// and the web engine may still be busy); what must not outlive it is
// removed here.
void ShellApp::exit(int code) {
  builder_->runtime_folder.remove();
  std::_Exit(code);
}

void ShellApp::request_exit(int code) {
  RunEvent event;
  event.exit_code = code;
  if (on_run_event_) on_run_event_(*this, event);
  // When the handler prevents the exit, the hold taken in start() keeps the loop running without
  // windows.
  if (!event.exit_prevented) exit(code);
}

// The hook works on the caller's event, so a close it prevents is seen by on_delete, which then
// keeps the window.
void ShellApp::window_closing(ShellWindow& window, WindowEvent& event) {
  if (builder_->on_window_event) builder_->on_window_event(*this, window, event);
}

void ShellApp::window_scale_changed(ShellWindow& window, double scale) {
  if (!builder_->on_window_event) return;
  WindowEvent event{WindowEvent::Kind::scale_factor_changed, scale};
  builder_->on_window_event(*this, window, event);
}

void ShellApp::window_destroyed(ShellWindow&) {
  // on_destroy clears the window's own pointer before it calls here, so the closing window is not
  // counted. Of two windows, the first to go changes nothing and the second requests the exit; a
  // hidden window still counts as left.
  const bool any_left =
      std::any_of(windows_.begin(), windows_.end(), [](const auto& window) { return window->gtk_window() != nullptr; });
  if (!any_left) request_exit(0);
}

void ShellApp::handle_page_message(ShellWindow& window, JSCValue* value, WebKitScriptMessageReply* reply) {
  std::optional<PageMessage> message;
  if (jsc_value_is_string(value)) {
    const GCharPtr text(jsc_value_to_string(value));
    message = parse_page_message(text ? text.get() : "");
  }
  // Only command replies can be sent in parts, so the other kinds keep an empty composition.
  ReplyComposition composition;
  if (message && message->kind == PageMessage::Kind::invoke) {
    composition = {window.composer(), message->command, message->base};
  }
  // Made before the checks, so that even a malformed message gets an answer.
  std::unique_ptr<ReplyChannel> channel = make_script_reply(reply, value, std::move(composition));
  if (!message) return channel->reject("malformed message to the shell");
  if (!invoke_key_matches(builder_->invoke_key, message->key)) return channel->reject("invalid invoke key");

  const char* uri = webkit_web_view_get_uri(window.web_view());
  // The origin comes from the view's current address, not from anything the message claims; a view
  // without an address does not count as the program's own page.
  const CallOrigin origin{window.label(), uri != nullptr && is_page_origin_uri(uri)};

  switch (message->kind) {
    case PageMessage::Kind::invoke: {
      const std::string& command = message->command;
      // Shell commands go by the permission list and program commands by the window list. Both
      // paths return, so a shell command's name never reaches the program's handler.
      if (is_shell_command(command)) {
        if (!shell_command_allowed(context_.security.permissions, command, origin)) {
          return channel->reject(not_allowed_by_acl_text(command));
        }
        return handle_shell_command(window, command, message->arguments, std::move(channel));
      }
      if (!program_command_allowed(context_.security.command_windows, origin)) {
        return channel->reject(not_allowed_by_acl_text(command));
      }
      Invocation invocation{command, std::move(message->arguments), std::move(channel)};
      const bool handled = builder_->invoke && builder_->invoke(*this, invocation);
      // The handler may have moved the reply out to answer later, which leaves this pointer null;
      // the rejection is only for a reply still held here.
      if (!handled && invocation.reply) invocation.reply->reject(fmt::format("Command {} not found", command));
      return;
    }
    case PageMessage::Kind::alert:
    case PageMessage::Kind::confirm: {
      if (!builder_->dialog || !origin.own_origin) return channel->reject("dialogs are not available to this page");
      if (message->kind == PageMessage::Kind::alert) {
        show_alert(window.gtk_window(), context_.product_name, message->text);
        return channel->resolve(nullptr);
      }
      // Shared ownership lets the callback be copied, which a captured unique_ptr would forbid,
      // and keeps the channel alive after this method returns.
      auto shared = std::shared_ptr<ReplyChannel>(std::move(channel));
      show_confirm(window.gtk_window(), context_.product_name, message->text,
                   [shared](bool ok) { shared->resolve(ok); });
      return;
    }
    case PageMessage::Kind::open_link: {
      if (!builder_->opener || !origin.own_origin) return channel->reject("links cannot be opened from this page");
      if (!opener_scheme_allowed(message->url)) return channel->reject("this link cannot be opened");
      auto opened = launch_default_for_uri(message->url);
      if (!opened) return channel->reject(opened.error().message);
      return channel->resolve(nullptr);
    }
  }
}

// The caller has already checked the permission. Each branch answers exactly once, and a name
// without a branch falls through to the rejection at the end.
void ShellApp::handle_shell_command(ShellWindow& window, const std::string& command, const nlohmann::json& args,
                                    std::unique_ptr<ReplyChannel> reply) {
  if (command == "plugin:event|listen") {
    const std::string* event = event_member(args);
    if (event == nullptr) return reply->reject(text_member_error(command, "event"));
    const auto handler = unsigned_member(args, "handler");
    if (!handler) return reply->reject(unsigned_member_error(command, "handler"));
    window.listeners().add(*event, *handler);
    // The handler number doubles as the listener's id: listening with handler 7 resolves to 7, and
    // the page later sends 7 as `eventId` to stop listening.
    return reply->resolve(*handler);
  }
  if (command == "plugin:event|unlisten") {
    const std::string* event = event_member(args);
    if (event == nullptr) return reply->reject(text_member_error(command, "event"));
    const auto id = unsigned_member(args, "eventId");
    if (!id) return reply->reject(unsigned_member_error(command, "eventId"));
    window.listeners().remove(*event, *id);
    return reply->resolve(nullptr);
  }
  if (command == "plugin:window|start_dragging") {
    auto dragged = window.start_dragging();
    if (!dragged) return reply->reject(dragged.error().message);
    return reply->resolve(nullptr);
  }
  reply->reject(fmt::format("Command {} not found", command));
}

}  // namespace lumivare::shell::detail
