// The open-files dialog on GtkFileChooserNative: a portal dialog where the
// desktop offers one, GTK's own chooser otherwise.

#include "shell/file_dialog.hpp"

#include <gtk/gtk.h>

#include <utility>

#include "shell/detail/gobject_ptr.hpp"
#include "shell/detail/main_thread.hpp"
#include "shell/detail/shell_app.hpp"

namespace lumivare::shell {
namespace {

// One shown dialog and where its answer goes; freed after the answer.
struct PendingDialog {
  detail::GObjectPtr<GtkFileChooserNative> native;
  std::move_only_function<void(ShellResult<ChosenFiles>)> done;
};

ChosenFiles chosen_files(GtkFileChooser* chooser) {
  ChosenFiles chosen;
  GSList* files = gtk_file_chooser_get_files(chooser);
  for (GSList* item = files; item != nullptr; item = item->next) {
    auto* file = static_cast<GFile*>(item->data);
    char* path = g_file_get_path(file);
    if (path != nullptr) {
      chosen.emplace_back(std::string(path));
      g_free(path);
    } else {
      chosen.emplace_back(std::nullopt);
    }
  }
  g_slist_free_full(files, g_object_unref);
  return chosen;
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PendingDialog> pending(static_cast<PendingDialog*>(data));
  ChosenFiles chosen;
  if (response == GTK_RESPONSE_ACCEPT) chosen = chosen_files(GTK_FILE_CHOOSER(dialog));
  gtk_native_dialog_destroy(dialog);
  try {
    pending->done(std::move(chosen));
  } catch (...) {
    // Nothing may unwind into the main loop.
  }
}

GtkWindow* companion_window(AppHandle& app) {
  auto* shell_app = dynamic_cast<detail::ShellApp*>(&app);
  if (shell_app == nullptr) return nullptr;
  auto* window = dynamic_cast<detail::ShellWindow*>(shell_app->get_window("main"));
  return window != nullptr ? window->gtk_window() : nullptr;
}

void show_on_main(AppHandle& app, OpenFilesDialog request,
                  std::move_only_function<void(ShellResult<ChosenFiles>)> done) {
  GtkFileChooserNative* native = gtk_file_chooser_native_new(request.title.c_str(), companion_window(app),
                                                             GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  if (native == nullptr) {
    done(shell_failure("the file dialog could not be created"));
    return;
  }
  auto pending = std::make_unique<PendingDialog>(
      PendingDialog{detail::GObjectPtr<GtkFileChooserNative>::adopt(native), std::move(done)});
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_select_multiple(chooser, TRUE);
  gtk_file_chooser_set_local_only(chooser, FALSE);
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, request.filter_name.c_str());
  for (const std::string& pattern : request.patterns) gtk_file_filter_add_pattern(filter, pattern.c_str());
  // The chooser takes the filter's floating reference.
  gtk_file_chooser_add_filter(chooser, filter);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  g_signal_connect(native, "response", G_CALLBACK(on_response), pending.release());
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

}  // namespace

void show_open_files_dialog(AppHandle& app, OpenFilesDialog dialog,
                            std::move_only_function<void(ShellResult<ChosenFiles>)> done) {
  detail::post_to_main([&app, dialog = std::move(dialog), done = std::move(done)]() mutable {
    show_on_main(app, std::move(dialog), std::move(done));
  });
}

}  // namespace lumivare::shell
