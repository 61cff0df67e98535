// The shell's native services: reply channels back to the page, the
// alert and confirm dialogs and the opener.

#include "shell/detail/main_thread.hpp"
#include "shell/detail/shell_app.hpp"

namespace lumivare::shell::detail {
namespace {

// Where one call's answer goes. Released on the main thread only.
struct ReplyTarget {
  std::unique_ptr<WebKitScriptMessageReply, ReleaseWith<webkit_script_message_reply_unref>> reply;
  GObjectPtr<JSCContext> context;
  ReplyTarget(WebKitScriptMessageReply* message_reply, JSCValue* message)
      : reply(webkit_script_message_reply_ref(message_reply)),
        context(GObjectPtr<JSCContext>::retain(jsc_value_get_context(message))) {}
};

class ScriptReply final : public ReplyChannel {
 public:
  ScriptReply(WebKitScriptMessageReply* reply, JSCValue* message, ReplyComposition composition)
      : target_(std::make_unique<ReplyTarget>(reply, message)), composition_(std::move(composition)) {}
  ~ScriptReply() override {
    if (target_) send(reply_envelope(false, "the call ended without an answer"));
  }
  ScriptReply(const ScriptReply&) = delete;
  ScriptReply& operator=(const ScriptReply&) = delete;

  void resolve(nlohmann::json value) override { send(reply_envelope(true, value)); }
  void resolve_text(std::string json_text) override {
    // The composer is the main thread's: the text is composed there.
    send(std::move(json_text), std::move(composition_));
  }
  void reject(nlohmann::json value) override { send(reply_envelope(false, value)); }

 private:
  // `composition` set: `text` is a success's value, to go in parts when
  // the page is still there to take them.
  void send(std::string text, std::optional<ReplyComposition> composition = std::nullopt) {
    std::unique_ptr<ReplyTarget> target = std::move(target_);
    if (!target) return;
    auto deliver = [target = std::move(target), text = std::move(text),
                    composition = std::move(composition)]() mutable {
      if (composition) {
        const std::shared_ptr<ReplyComposer> composer = composition->composer.lock();
        text = composer ? composer->compose(composition->command, composition->base, std::move(text))
                        : reply_envelope_text(std::move(text));
      }
      // From bytes, JavaScriptCore keeps an all-ASCII text as it is (one
      // copy); from a C string it first widens every reply to UTF-16. A
      // status reply is hundreds of kilobytes, twice a second. The bytes are
      // only read during the call, and the text outlives it.
      const GBytesPtr bytes(g_bytes_new_static(text.data(), text.size()));
      const auto value =
          GObjectPtr<JSCValue>::adopt(jsc_value_new_string_from_bytes(target->context.get(), bytes.get()));
      webkit_script_message_reply_return_value(target->reply.get(), value.get());
      target.reset();
    };
    if (on_main_thread()) {
      deliver();
    } else {
      post_to_main(std::move(deliver));
    }
  }

  std::unique_ptr<ReplyTarget> target_;
  ReplyComposition composition_;
};

struct ConfirmAnswer {
  std::move_only_function<void(bool)> answer;
  bool answered = false;
};

void on_confirm_response(GtkDialog* dialog, gint response, gpointer data) {
  auto& pending = *static_cast<ConfirmAnswer*>(data);
  if (!pending.answered) {
    pending.answered = true;
    try {
      pending.answer(response == GTK_RESPONSE_OK);
    } catch (...) {
    }
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void free_confirm(gpointer data, GClosure*) {
  auto* pending = static_cast<ConfirmAnswer*>(data);
  // A dialog destroyed without an answer (its window went away) says no.
  if (!pending->answered) {
    pending->answered = true;
    try {
      pending->answer(false);
    } catch (...) {
    }
  }
  delete pending;
}

GtkWidget* message_dialog(GtkWindow* parent, GtkMessageType type, GtkButtonsType buttons, const std::string& title,
                          const std::string& text) {
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             type, buttons, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  return dialog;
}

}  // namespace

std::unique_ptr<ReplyChannel> make_script_reply(WebKitScriptMessageReply* reply, JSCValue* message,
                                                ReplyComposition composition) {
  return std::make_unique<ScriptReply>(reply, message, std::move(composition));
}

void show_alert(GtkWindow* parent, const std::string& title, const std::string& text) {
  GtkWidget* dialog = message_dialog(parent, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, title, text);
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

void show_confirm(GtkWindow* parent, const std::string& title, const std::string& text,
                  std::move_only_function<void(bool)> answer) {
  GtkWidget* dialog = message_dialog(parent, GTK_MESSAGE_QUESTION, GTK_BUTTONS_OK_CANCEL, title, text);
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_confirm_response), new ConfirmAnswer{std::move(answer)},
                        free_confirm, static_cast<GConnectFlags>(0));
  gtk_widget_show(dialog);
}

ShellResult<void> launch_default_for_uri(const std::string& uri) {
  GdkDisplay* display = gdk_display_get_default();
  GObjectPtr<GdkAppLaunchContext> launch;
  if (display != nullptr) launch = GObjectPtr<GdkAppLaunchContext>::adopt(gdk_display_get_app_launch_context(display));
  GErrorSlot error;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), launch ? G_APP_LAUNCH_CONTEXT(launch.get()) : nullptr,
                                         error.out())) {
    return shell_failure(error.message_or("no application could open the link"));
  }
  return {};
}

}  // namespace lumivare::shell::detail
