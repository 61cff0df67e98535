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

}  // namespace lumivare
