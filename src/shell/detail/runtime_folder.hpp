#pragma once
// The per-user runtime folder (XDG_RUNTIME_DIR) that the web engine puts
// its sandbox's sockets in. Internal to the shell.

#include <optional>
#include <string>

namespace lumivare::shell::detail {

// Whether `path` can serve as the runtime folder: an absolute path to a
// folder owned by this user that no one else may enter or change.
bool runtime_folder_usable(const char* path);

// A private runtime folder that this process made for itself, removed with
// everything in it when the owner goes (or `remove()` is called first).
class RuntimeFolder {
 public:
  RuntimeFolder() = default;
  ~RuntimeFolder() { remove(); }
  RuntimeFolder(RuntimeFolder&& other) noexcept;
  RuntimeFolder& operator=(RuntimeFolder&& other) noexcept;
  RuntimeFolder(const RuntimeFolder&) = delete;
  RuntimeFolder& operator=(const RuntimeFolder&) = delete;

  // Where the environment names no usable runtime folder (a program
  // started from su or ssh has none) or one too long for the sandbox's
  // sockets, makes one under `parent` (mode 0700, a name no one can guess)
  // and names it in XDG_RUNTIME_DIR. Without it the web engine falls back
  // to the cache folder under the home folder, where a long home path makes
  // its socket paths too long to bind and no web process can start. Changes the environment: call it before any
  // other thread exists. Answers an empty owner when nothing was made.
  static RuntimeFolder provide(const std::string& parent = "/tmp");

  const std::optional<std::string>& path() const noexcept { return path_; }

  // Removes the folder and what is in it now. Links inside are removed,
  // never followed.
  void remove() noexcept;

 private:
  explicit RuntimeFolder(std::string path) : path_(std::move(path)) {}
  std::optional<std::string> path_;
};

// Whether the web engine's sandbox can bind its D-Bus proxy sockets in the
// runtime folder `runtime` (as GLib reports it): a Unix socket path holds
// at most 107 bytes.
bool runtime_folder_fits_sandbox_sockets(const std::string& runtime);

}  // namespace lumivare::shell::detail
