#include "capture/store/capture_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <limits>

#include "base/atomic_file.hpp"
#include "base/crypto.hpp"
#include "base/pass_on.hpp"

namespace lumivare::capture {

bool is_capture_temporary(std::string_view name) noexcept {
  return is_atomic_temporary_of(name, "manifest.json") || is_temporary_file_name(name, kOptimizedAudioFile);
}

Result<UniqueFd> open_regular_file_at(int directory_fd, const char* name, int access, std::uint64_t& size) {
  UniqueFd file;
  do {
    file.reset(::openat(directory_fd, name, access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  } while (!file && errno == EINTR);
  if (!file) return storage_failure();
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return storage_failure();
  // Regular files ignore O_NONBLOCK for reads and writes; clear it anyway so
  // the descriptor behaves like any other once handed on.
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return storage_failure();
  size = static_cast<std::uint64_t>(info.st_size);
  return file;
}

Result<UniqueFd> open_regular_file(const std::filesystem::path& path, int access, std::uint64_t& size) {
  return open_regular_file_at(AT_FDCWD, path.c_str(), access, size);
}

Result<void> ensure_regular_file(const std::filesystem::path& path) {
  // O_PATH opens the entry itself without reading it, so the check needs no
  // read permission on the file and has no side effect on a fifo or device.
  UniqueFd entry(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!entry) return storage_failure();
  struct stat info {};
  if (::fstat(entry.get(), &info) != 0 || !S_ISREG(info.st_mode)) return storage_failure();
  return {};
}

Result<void> storage_error_from_result(std::error_code error) {
  if (error) return storage_failure();
  return {};
}

Result<std::string> sha256_file_hex(const std::filesystem::path& path) {
  std::uint64_t size = 0;
  auto file = open_regular_file(path, O_RDONLY, size);
  if (!file) return pass_on(file);
  if (size > kMaxCaptureFileBytes) return storage_failure();
  Sha256 digest;
  std::array<std::byte, 65'536> buffer{};
  for (;;) {
    const ssize_t got = ::read(file->get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return storage_failure();
    }
    if (got == 0) break;
    digest.update(std::span<const std::byte>(buffer.data(), static_cast<std::size_t>(got)));
  }
  return digest.finish_hex();
}

Result<std::uint64_t> available_bytes_or_error(const std::filesystem::path& path) {
  // The C call would stop at an interior NUL and ask about another path.
  if (path.native().find('\0') != std::string::npos) return storage_failure();
  struct statvfs info {};
  int status = 0;
  do {
    status = ::statvfs(path.c_str(), &info);
  } while (status != 0 && errno == EINTR);
  if (status != 0) return storage_failure();
  const std::uint64_t blocks = info.f_bavail;
  const std::uint64_t fragment = info.f_frsize;
  if (fragment != 0 && blocks > std::numeric_limits<std::uint64_t>::max() / fragment) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return blocks * fragment;
}

Result<void> ensure_private_directory(const std::filesystem::path& path) {
  {
    UniqueFd existing(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (existing) {
      struct stat info {};
      if (::fstat(existing.get(), &info) != 0 || !S_ISDIR(info.st_mode)) return storage_failure();
    } else if (errno != ENOENT) {
      return storage_failure();
    }
  }
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) return storage_failure();
  // Without following a link: one put in the folder's place meanwhile is
  // refused rather than followed (this also works on a folder the owner
  // cannot read).
  if (::fchmodat(AT_FDCWD, path.c_str(), 0700, AT_SYMLINK_NOFOLLOW) != 0) return storage_failure();
  return {};
}

}  // namespace lumivare::capture
