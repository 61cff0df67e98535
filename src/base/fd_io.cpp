/*
 * Moves bytes between memory and a file at explicit offsets, so the descriptor's own position is
 * neither used nor changed. The two whole-transfer loops advance buffer and offset by the same
 * count and repeat calls that a signal interrupted; the cache read stops at its first transfer and
 * sorts errno into outcomes.
 */
#include "base/fd_io.hpp"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace lumivare {

std::size_t pwrite_all(int fd, const void* data, std::size_t size, off_t offset) noexcept {
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::size_t done = 0;
  while (done < size) {
    // After a short write of 3 out of 10 bytes at offset 100, the next call writes 7 bytes at
    // offset 103.
    const ssize_t put = ::pwrite(fd, bytes + done, size - done, offset + static_cast<off_t>(done));
    if (put < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (put == 0) break;
    done += static_cast<std::size_t>(put);
  }
  return done;
}

bool pread_exact(int fd, void* data, std::size_t size, off_t offset) noexcept {
  auto* bytes = static_cast<unsigned char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(fd, bytes + done, size - done, offset + static_cast<off_t>(done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // The file ended early: the buffer holds only the bytes read so far.
    if (got == 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

CachedReadResult pread_from_cache(int fd, void* data, std::size_t size, off_t offset) noexcept {
  iovec into{data, size};
  for (;;) {
    const ssize_t got = ::preadv2(fd, &into, 1, offset, RWF_NOWAIT);
    if (got > 0) return {CachedRead::read, static_cast<std::size_t>(got)};
    if (got == 0) return {CachedRead::end_of_file, 0};
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return {CachedRead::not_in_memory, 0};
    // Kernels or file systems without the flag.
    if (errno == EOPNOTSUPP || errno == EINVAL || errno == ENOSYS) return {CachedRead::unsupported, 0};
    return {CachedRead::failed, 0};
  }
}

}  // namespace lumivare
