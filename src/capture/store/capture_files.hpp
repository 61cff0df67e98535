#pragma once
// File checks shared by the recording store, the audio engine and the
// recording commands. Every check opens the path without following a final
// symbolic link and examines the opened descriptor, so what was checked is
// what is then used. Every failure is capture_storage_unavailable; the
// operating system's error is not passed on.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

#include "base/command_error.hpp"
#include "base/errors.hpp"
#include "base/unique_fd.hpp"

namespace lumivare::capture {

// The optimized audio's name in a recording folder.
inline constexpr std::string_view kOptimizedAudioFile = "audio.opus";

// True for the temporary files the program makes in a recording folder:
// those of manifest.json's atomic writes ("manifest.<uuid>.tmp") and the
// optimizer's output before it is installed ("audio.opus.<uuid>.tmp").
bool is_capture_temporary(std::string_view name) noexcept;

// The largest audio file the program digests or repairs (1 GiB).
inline constexpr std::uint64_t kMaxCaptureFileBytes = 1'073'741'824;

// The store's one failure.
inline auto storage_failure() { return fail(errors::capture_storage_unavailable); }

// Success when the path itself (not what a link leads to) is a regular file.
Result<void> ensure_regular_file(const std::filesystem::path& path);

// Turns the outcome of a file operation into the store's error: a failure
// becomes capture_storage_unavailable, a success passes through.
Result<void> storage_error_from_result(std::error_code error);
template <class T, class E>
Result<T> storage_error_from_result(std::expected<T, E> result) {
  if (!result) return fail(errors::capture_storage_unavailable);
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// The SHA-256 of a regular file (not a link) of at most 1 GiB, streamed in
// reads of 64 KiB, as 64 lower-case hexadecimal digits.
Result<std::string> sha256_file_hex(const std::filesystem::path& path);

// The bytes an unprivileged user may still write on the file system that
// holds `path` (available blocks times the fragment size, saturating at the
// largest 64-bit value). A path with an interior NUL byte, or a failed
// query, is capture_storage_unavailable.
Result<std::uint64_t> available_bytes_or_error(const std::filesystem::path& path);

// Makes `path` a private folder: something there that is not a folder (a
// link to one included) is refused; otherwise the folder and its missing
// parents are created and the folder's mode set to 0700.
Result<void> ensure_private_directory(const std::filesystem::path& path);

// Opens an existing regular file without following a final link, with the
// given access flags (O_RDONLY or O_RDWR; close-on-exec is added). Opening a
// fifo or a device would block or have side effects, so the open does not
// wait and the descriptor is checked with fstat before anything is read.
// `size` receives the file's length.
Result<UniqueFd> open_regular_file(const std::filesystem::path& path, int access, std::uint64_t& size);
Result<UniqueFd> open_regular_file_at(int directory_fd, const char* name, int access, std::uint64_t& size);

}  // namespace lumivare::capture
