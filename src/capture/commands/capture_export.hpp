#pragma once
// capture_export: a copy of a recording's audio.wav where the user chooses,
// through the desktop's save dialog. `account_lock` is held only while the
// recording is checked before the dialog and again after it, never while
// the dialog is open or the bytes are copied; everything the export relies
// on is therefore checked again once the dialog has answered.
//
// The copy goes through a fresh temporary file beside the chosen name,
// flushed to disk and renamed onto it, so the chosen file is created (or
// replaced) whole or not at all.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/command_error.hpp"
#include "base/unique_fd.hpp"
#include "core/command_handles.hpp"
#include "runtime/runtime.hpp"

namespace lumivare::capture {

// The save dialog's answer: the chosen location (a path or a URI), or
// nothing when the user cancelled. A failure is the dialog's own.
using ExportDialog = std::function<runtime::Task<Result<std::optional<std::string>>>(shell::AppHandle*)>;

// The desktop's save dialog: "Export recording", "Lumivare recording.wav",
// one filter "Audio" for "*.wav". A dialog that cannot be shown is
// native_state_unavailable.
ExportDialog native_export_dialog();

// The file operations of the copy that tests replace to make them fail;
// empty members are the system's own.
struct ExportFileOps {
  std::function<ssize_t(int fd, const void* data, std::size_t size)> write;
  std::function<int(int fd)> sync;
  std::function<int(const char* from, const char* to)> rename;
};

// The file-system path a dialog's answer stands for: an absolute path as it
// is, or a "file" URL whose host is empty or "localhost", its path
// percent-decoded. Anything else (another scheme or host, a query or
// fragment, a decoded NUL byte) is not a local file: nothing.
std::optional<std::string> export_location_path(std::string_view location);

// Copies the opened source to `chosen` through ".lumivare-export-<uuid>.tmp"
// in its folder (created new, 0600, 8 KiB at a time), flushed to disk and
// renamed onto `chosen`. A failure removes the temporary file and leaves an
// existing file at `chosen` as it was: export_storage.
Result<void> copy_export_file(int source, const std::filesystem::path& chosen, const ExportFileOps& ops = {});

runtime::Task<Result<nlohmann::json>> capture_export(shell::AppHandle* app, AppState& state, std::string id,
                                                     const ExportDialog& dialog, const ExportFileOps& ops);

}  // namespace lumivare::capture
