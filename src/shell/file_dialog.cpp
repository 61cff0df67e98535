// The file dialogs on GtkFileChooserNative: a portal dialog where the
// desktop offers one, GTK's own chooser otherwise.

#include "shell/file_dialog.hpp"

#include <gtk/gtk.h>

#include <utility>

#include "base/glib_owners.hpp"
#include "shell/detail/main_thread.hpp"
#include "shell/detail/shell_app.hpp"

namespace lumivare::shell {
namespace {

// One shown dialog and where its answer goes; freed after the answer.
template <class Answer>
struct PendingDialog {
  GObjectPtr<GtkFileChooserNative> native;
  std::move_only_function<void(ShellResult<Answer>)> done;
};

ChosenFiles chosen_files(GtkFileChooser* chooser) {
  ChosenFiles chosen;
  const GObjectSListPtr files(gtk_file_chooser_get_files(chooser));
  for (GSList* item = files.get(); item != nullptr; item = item->next) {
    const GCharPtr path(g_file_get_path(static_cast<GFile*>(item->data)));
    if (path) {
      chosen.emplace_back(std::string(path.get()));
    } else {
      chosen.emplace_back(std::nullopt);
    }
  }
  return chosen;
}

// The save dialog's answer as its URI, which the caller judges: nothing
// when the chooser has none to give.
std::optional<std::string> chosen_uri(GtkFileChooser* chooser) {
  const GCharPtr uri(gtk_file_chooser_get_uri(chooser));
  if (!uri) return std::nullopt;
  return std::string(uri.get());
}

template <class Answer>
void deliver(std::unique_ptr<PendingDialog<Answer>> pending, GtkNativeDialog* dialog, Answer answer) {
  gtk_native_dialog_destroy(dialog);
  try {
    pending->done(std::move(answer));
  } catch (...) {
    // Nothing may unwind into the main loop.
  }
}

void on_open_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PendingDialog<ChosenFiles>> pending(static_cast<PendingDialog<ChosenFiles>*>(data));
  ChosenFiles chosen;
  if (response == GTK_RESPONSE_ACCEPT) chosen = chosen_files(GTK_FILE_CHOOSER(dialog));
  deliver(std::move(pending), dialog, std::move(chosen));
}

void on_save_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  using Answer = std::optional<std::string>;
  std::unique_ptr<PendingDialog<Answer>> pending(static_cast<PendingDialog<Answer>*>(data));
  Answer chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    chosen = chosen_uri(GTK_FILE_CHOOSER(dialog));
    // An accepted dialog without a location is no choice the caller could
    // use; an empty text reaches it as a location that is not local.
    if (!chosen) chosen.emplace();
  }
  deliver(std::move(pending), dialog, std::move(chosen));
}

GtkWindow* companion_window(AppHandle& app) {
  auto* shell_app = dynamic_cast<detail::ShellApp*>(&app);
  if (shell_app == nullptr) return nullptr;
  auto* window = dynamic_cast<detail::ShellWindow*>(shell_app->get_window("main"));
  return window != nullptr ? window->gtk_window() : nullptr;
}

// Creates the dialog with its one filter and shows it modally; `done`
// answers a dialog that cannot be created at once.
template <class Answer>
void show_chooser(AppHandle& app, const std::string& title, GtkFileChooserAction action, const std::string& filter_name,
                  const std::vector<std::string>& patterns, std::move_only_function<void(ShellResult<Answer>)> done,
                  GCallback on_response, const std::function<void(GtkFileChooser*)>& configure) {
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(title.c_str(), companion_window(app), action, nullptr, nullptr);
  if (native == nullptr) {
    done(shell_failure("the file dialog could not be created"));
    return;
  }
  auto pending = std::make_unique<PendingDialog<Answer>>(
      PendingDialog<Answer>{GObjectPtr<GtkFileChooserNative>::adopt(native), std::move(done)});
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  configure(chooser);
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, filter_name.c_str());
  for (const std::string& pattern : patterns) gtk_file_filter_add_pattern(filter, pattern.c_str());
  // The chooser takes the filter's floating reference.
  gtk_file_chooser_add_filter(chooser, filter);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  g_signal_connect(native, "response", on_response, pending.release());
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

}  // namespace

void show_open_files_dialog(AppHandle& app, OpenFilesDialog dialog,
                            std::move_only_function<void(ShellResult<ChosenFiles>)> done) {
  detail::post_to_main([&app, dialog = std::move(dialog), done = std::move(done)]() mutable {
    show_chooser<ChosenFiles>(app, dialog.title, GTK_FILE_CHOOSER_ACTION_OPEN, dialog.filter_name, dialog.patterns,
                              std::move(done), G_CALLBACK(on_open_response), [](GtkFileChooser* chooser) {
                                gtk_file_chooser_set_select_multiple(chooser, TRUE);
                                gtk_file_chooser_set_local_only(chooser, FALSE);
                              });
  });
}

void show_save_file_dialog(AppHandle& app, SaveFileDialog dialog,
                           std::move_only_function<void(ShellResult<std::optional<std::string>>)> done) {
  detail::post_to_main([&app, dialog = std::move(dialog), done = std::move(done)]() mutable {
    show_chooser<std::optional<std::string>>(
        app, dialog.title, GTK_FILE_CHOOSER_ACTION_SAVE, dialog.filter_name, dialog.patterns, std::move(done),
        G_CALLBACK(on_save_response), [&dialog](GtkFileChooser* chooser) {
          gtk_file_chooser_set_local_only(chooser, FALSE);
          gtk_file_chooser_set_current_name(chooser, dialog.suggested_name.c_str());
        });
  });
}

}  // namespace lumivare::shell
