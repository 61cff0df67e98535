#include "shell/detail/runtime_folder.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/environment.hpp"
#include "base/unique_fd.hpp"

namespace lumivare::shell::detail {

bool runtime_folder_usable(const char* path) {
  if (path == nullptr || path[0] != '/') return false;
  const UniqueFd folder(::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return false;
  struct stat info {};
  if (::fstat(folder.get(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

RuntimeFolder::RuntimeFolder(RuntimeFolder&& other) noexcept : path_(std::exchange(other.path_, std::nullopt)) {}

RuntimeFolder& RuntimeFolder::operator=(RuntimeFolder&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::exchange(other.path_, std::nullopt);
  }
  return *this;
}

RuntimeFolder RuntimeFolder::provide(const std::string& parent) {
  if (const auto current = environment_value("XDG_RUNTIME_DIR")) {
    const std::string named(*current);
    if (runtime_folder_usable(named.c_str()) && runtime_folder_fits_sandbox_sockets(named)) return {};
  }
  // mkdtemp makes the folder with mode 0700 under a fresh random name and
  // fails rather than reuse anything already there, so no one else can
  // have prepared it or a link in its place.
  std::string pattern = parent + "/lumivare-runtime-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  RuntimeFolder made(std::move(pattern));
  // Only start-up calls this, before any other thread reads the
  // environment.
  if (::setenv("XDG_RUNTIME_DIR", made.path_->c_str(), 1) != 0) return {};  // NOLINT(concurrency-mt-unsafe)
  return made;
}

void RuntimeFolder::remove() noexcept {
  if (!path_) return;
  std::error_code ignored;
  std::filesystem::remove_all(*path_, ignored);
  path_.reset();
}

bool runtime_folder_fits_sandbox_sockets(const std::string& runtime) {
  // The engine binds its proxy sockets at <runtime>/webkitgtk/a11y-proxy-XXXXXX
  // and bus-proxy-XXXXXX; a few bytes more leave room for a longer folder
  // name in another version.
  constexpr std::string_view kLongestSocketTail = "/webkitgtk-4.1/a11y-proxy-XXXXXX";
  return runtime.size() + kLongestSocketTail.size() < sizeof(sockaddr_un::sun_path);
}

}  // namespace lumivare::shell::detail
