#pragma once
// The one way local JSON files are written: a fresh temporary file beside the
// target, flushed to disk, renamed over the target, and the folder flushed,
// so the target always holds either the complete old or the complete new
// content, also after a crash or power loss.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/command_error.hpp"

namespace lumivare {

// Fails with local_storage_unavailable; the operating system's error is not
// passed on. Blocking: call it from a blocking job or a short main-thread body.
Result<void> write_json_atomically(const std::filesystem::path& target, std::string_view payload);

// A failed write, and whether the target already holds the new content:
// when only the folder's flush after the rename failed, a restart reads the
// new content, so whoever keeps a copy in memory must keep the new one.
struct AtomicWriteFailure {
  CommandError error;
  bool target_replaced = false;
};
using AtomicWriteResult = std::expected<void, AtomicWriteFailure>;

// write_json_atomically, telling a failure after the rename apart.
AtomicWriteResult write_json_atomically_reporting(const std::filesystem::path& target, std::string_view payload);

// The plain result of a reported write: the error alone.
Result<void> plain_write_result(AtomicWriteResult written);

// The temporary path for `target`: its extension (after the last "." that is
// not the name's first character) replaced by "<uuid>.tmp", or ".<uuid>.tmp"
// appended when the name has none.
std::filesystem::path atomic_temporary_path(const std::filesystem::path& target, std::string_view uuid);

// Steps of the write that tests replace to make them fail. Production code
// never sets these.
struct AtomicWriteSeams {
  std::function<bool()> fail_before_rename;
  std::function<bool()> fail_directory_sync;
};
void set_atomic_write_seams_for_testing(AtomicWriteSeams seams);

}  // namespace lumivare
