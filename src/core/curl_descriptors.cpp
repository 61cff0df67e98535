#include "core/curl_descriptors.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>

#include <charconv>
#include <cstring>
#include <mutex>
#include <vector>

namespace lumivare {
namespace {

// The open descriptors of this process, read from /proc/self/fd, without
// the listing's own: its number is free again once the listing is closed,
// and the next descriptor opened may well take it.
std::vector<int> open_descriptors() noexcept {
  std::vector<int> found;
  DIR* listing = ::opendir("/proc/self/fd");
  if (listing == nullptr) return found;
  const int own = ::dirfd(listing);
  try {
    // readdir shares nothing between streams, and this one is ours alone.
    while (const dirent* entry = ::readdir(listing)) {  // NOLINT(concurrency-mt-unsafe)
      int fd = -1;
      const char* name = entry->d_name;
      const auto [end, error] = std::from_chars(name, name + std::strlen(name), fd);
      if (error == std::errc() && *end == '\0' && fd != own) found.push_back(fd);
    }
  } catch (...) {
    found.clear();
  }
  ::closedir(listing);
  return found;
}

void mark_close_on_exec(int fd) noexcept {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0 && (flags & FD_CLOEXEC) == 0) (void)::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace

extern "C" curl_socket_t open_close_on_exec_socket(void*, curlsocktype, curl_sockaddr* address) noexcept {
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

CURLM* new_close_on_exec_multi() noexcept {
  // One multi handle at a time, so that two of them never hide each
  // other's new descriptors.
  static std::mutex creating;
  std::lock_guard lock(creating);
  std::vector<int> before = open_descriptors();
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) return nullptr;
  for (const int fd : open_descriptors()) {
    bool known = false;
    for (const int old : before) known = known || old == fd;
    // The standard three are never curl's, even when the first listing
    // failed.
    if (!known && fd > 2) mark_close_on_exec(fd);
  }
  return multi;
}

}  // namespace lumivare
