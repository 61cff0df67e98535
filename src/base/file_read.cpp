/*
 * Opens a path, checks that the descriptor is a regular file and appends its bytes to the caller's
 * string in chunks of up to 64 KiB.
 */
#include "base/file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "base/unique_fd.hpp"

namespace lumivare {

FileRead read_regular_file(const std::filesystem::path& path, std::string& out, FinalLink link) {
  int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  // This covers the last component of the path only; links among its parent folders are still
  // followed.
  if (link == FinalLink::refuse) flags |= O_NOFOLLOW;
  UniqueFd file;
  do {
    file.reset(::open(path.c_str(), flags));
  } while (!file && errno == EINTR);
  if (!file) return errno == ENOENT ? FileRead::missing : FileRead::failed;
  // The type is checked on what was opened, not on the path.
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return FileRead::failed;
  std::array<char, 65536> buffer{};
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      // Chunks appended before the error stay in `out`.
      return FileRead::failed;
    }
    if (got == 0) return FileRead::ok;
    out.append(buffer.data(), static_cast<std::size_t>(got));
  }
}

}  // namespace lumivare
