#pragma once
// The desktop's native dialogs for opening and saving files. GTK runs only
// on the main thread: a dialog is shown there, and its answer is handed back
// through a callback, so the caller never blocks a thread while the user
// chooses.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/app_handle.hpp"
#include "shell/shell_error.hpp"

namespace lumivare::shell {

struct OpenFilesDialog {
  std::string title;
  // One filter: its name and its glob patterns (GTK matches them with
  // case, so a pattern that should ignore case spells both).
  std::string filter_name;
  std::vector<std::string> patterns;
};

// The chosen items in the dialog's order: each a local file path, or
// nothing for a location that is not a local file.
using ChosenFiles = std::vector<std::optional<std::string>>;

// Shows a dialog for choosing several files, over the companion window when
// there is one; may be called from any thread and returns at once. `done`
// runs exactly once on the main thread: with the chosen files, with none
// when the dialog was cancelled, or with a failure when it could not be shown.
void show_open_files_dialog(AppHandle& app, OpenFilesDialog dialog,
                            std::move_only_function<void(ShellResult<ChosenFiles>)> done);

struct SaveFileDialog {
  std::string title;
  std::string suggested_name;
  // One filter, as for OpenFilesDialog.
  std::string filter_name;
  std::vector<std::string> patterns;
};

// Shows a dialog for choosing where to save one file (no starting folder:
// the desktop's default applies), over the companion window when there is
// one; may be called from any thread and returns at once. `done` runs
// exactly once on the main thread: with the chosen location as a URI (a
// portal may answer a location that is not a local file), with nothing when
// the dialog was cancelled, or with a failure when it could not be shown.
void show_save_file_dialog(AppHandle& app, SaveFileDialog dialog,
                           std::move_only_function<void(ShellResult<std::optional<std::string>>)> done);

}  // namespace lumivare::shell
