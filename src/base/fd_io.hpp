#pragma once
// Whole reads and writes at a file offset, retried across interruptions and
// short transfers.

#include <sys/types.h>

#include <cstddef>

namespace lumivare {

// Writes `size` bytes at `offset`; answers how many reached the file (fewer
// than `size` only on failure).
std::size_t pwrite_all(int fd, const void* data, std::size_t size, off_t offset) noexcept;

// Reads exactly `size` bytes at `offset`; false on failure or end of file.
bool pread_exact(int fd, void* data, std::size_t size, off_t offset) noexcept;

// One read of up to `size` bytes at `offset` that never waits for the disk:
// it takes what the page cache already holds (a short read when the rest is
// not in memory yet) and otherwise leaves the reading to the kernel's
// read-ahead. Some file systems cannot read this way (tmpfs among them).
enum class CachedRead { read, end_of_file, not_in_memory, unsupported, failed };
struct CachedReadResult {
  CachedRead outcome = CachedRead::failed;
  std::size_t bytes = 0;  // > 0 exactly when `outcome` is read
};
CachedReadResult pread_from_cache(int fd, void* data, std::size_t size, off_t offset) noexcept;

}  // namespace lumivare
