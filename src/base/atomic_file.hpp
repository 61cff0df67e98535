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
#include "base/unique_fd.hpp"

namespace lumivare {

// Steps of the write that tests replace to make them fail; empty members
// (the program's own) let every step run. The owner of a file holds the
// seams of its writes and hands them to each one.
struct AtomicWriteSeams {
  std::function<bool()> fail_before_rename;
  std::function<bool()> fail_directory_sync;
};

// Fails with local_storage_unavailable; the operating system's error is not
// passed on. Blocking: call it from a blocking job or a short main-thread body.
Result<void> write_json_atomically(const std::filesystem::path& target, std::string_view payload,
                                   const AtomicWriteSeams& seams = {});

// A failed write, and whether the target already holds the new content:
// when only the folder's flush after the rename failed, a restart reads the
// new content, so whoever keeps a copy in memory must keep the new one.
struct AtomicWriteFailure {
  CommandError error;
  bool target_replaced = false;
};
using AtomicWriteResult = std::expected<void, AtomicWriteFailure>;

// write_json_atomically, telling a failure after the rename apart.
AtomicWriteResult write_json_atomically_reporting(const std::filesystem::path& target, std::string_view payload,
                                                  const AtomicWriteSeams& seams = {});

// The plain result of a reported write: the error alone.
Result<void> plain_write_result(AtomicWriteResult written);

// The same write in two halves, for an owner that keeps its lock only
// around the rename: `prepare_json_atomically` writes and flushes the
// temporary (the long wait on a busy disk, and the fail_before_rename
// seam), `replace_target` renames it over the target, `finish` flushes
// the folder. A prepared write that is dropped before its rename removes
// its temporary, so the target never changes.
class PreparedAtomicWrite {
 public:
  PreparedAtomicWrite(PreparedAtomicWrite&& other) noexcept;
  PreparedAtomicWrite& operator=(PreparedAtomicWrite&&) = delete;
  PreparedAtomicWrite(const PreparedAtomicWrite&) = delete;
  PreparedAtomicWrite& operator=(const PreparedAtomicWrite&) = delete;
  ~PreparedAtomicWrite();

  AtomicWriteResult replace_target();
  // After replace_target: a failure here leaves the new content in place.
  AtomicWriteResult finish();

 private:
  friend std::expected<PreparedAtomicWrite, AtomicWriteFailure> prepare_json_atomically(
      const std::filesystem::path& target, std::string_view payload, const AtomicWriteSeams& seams);
  PreparedAtomicWrite(UniqueFd file, std::filesystem::path temporary, std::filesystem::path target,
                      AtomicWriteSeams seams) noexcept;

  UniqueFd file_;
  std::filesystem::path temporary_;
  std::filesystem::path target_;
  AtomicWriteSeams seams_;
  bool replaced_ = false;
};

std::expected<PreparedAtomicWrite, AtomicWriteFailure> prepare_json_atomically(const std::filesystem::path& target,
                                                                               std::string_view payload,
                                                                               const AtomicWriteSeams& seams = {});

// Every temporary file the program makes in its own folders is named
// "<stem>.<uuid>.tmp", with a new canonical lower-case version-4 UUID, so
// that what a killed run left behind can be told from anything else.
std::string temporary_file_name(std::string_view stem, std::string_view uuid);

// True when `name` is exactly a temporary name of `stem`: the stem, ".", a
// canonical lower-case version-4 UUID and ".tmp", nothing more.
bool is_temporary_file_name(std::string_view name, std::string_view stem) noexcept;

// The stem of the temporary files that writes of a target named
// `target_name` use: the name without its extension (after the last "."
// that is not the name's first character), or the whole name when it has
// none.
std::string_view atomic_temporary_stem(std::string_view target_name) noexcept;

// True when `name` is a temporary file of a write of `target_name`.
bool is_atomic_temporary_of(std::string_view name, std::string_view target_name) noexcept;

// The temporary path for `target`: beside it, named after its stem.
std::filesystem::path atomic_temporary_path(const std::filesystem::path& target, std::string_view uuid);

// Removes the regular files of the folder `folder_fd` (opened for reading)
// whose names `is_leftover` accepts. Links, folders and anything else stay,
// and nothing is followed. Failures are ignored: a leftover that cannot go
// costs only space.
void remove_leftover_files_at(int folder_fd, const std::function<bool(std::string_view)>& is_leftover);

// The same for a folder by path; a folder that is a link, or that cannot be
// opened, is left alone.
void remove_leftover_files(const std::filesystem::path& folder,
                           const std::function<bool(std::string_view)>& is_leftover);

}  // namespace lumivare
