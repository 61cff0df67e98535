/*
 * Replaces a file in steps, so that its name leads to either the old content or the complete new
 * one. The payload goes to a temporary beside the target and is flushed, the temporary is renamed
 * over the target, and the folder is flushed so that the rename itself lasts. A
 * PreparedAtomicWrite carries the temporary through prepare, replace_target and finish, in that
 * order, and removes it when dropped before the rename. The naming functions serve both the writer
 * and the clean-up, which recognises temporaries left by a killed run.
 */
#include "base/atomic_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/crypto.hpp"
#include "base/errors.hpp"
#include "base/unique_fd.hpp"

namespace lumivare {
namespace {

constexpr std::string_view kTemporarySuffix = ".tmp";

// An unset seam counts as not firing; calling an empty std::function would throw.
bool seam_fires(const std::function<bool()>& seam) { return seam && seam(); }

// One write may take only part of the data: if 4 of 10 bytes are accepted, the next round offers
// the remaining 6. An interrupted call is repeated, and a result of zero counts as failure so that
// the loop cannot spin without progress.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) return false;
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

bool sync_directory(const std::filesystem::path& folder, const AtomicWriteSeams& seams) {
  UniqueFd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory) return false;
  if (seam_fires(seams.fail_directory_sync)) return false;
  return ::fsync(directory.get()) == 0;
}

}  // namespace

std::string temporary_file_name(std::string_view stem, std::string_view uuid) {
  std::string name(stem);
  name.append(".").append(uuid).append(kTemporarySuffix);
  return name;
}

// Accepts exactly what temporary_file_name builds: stem, dot, version 4 UUID, ".tmp".
bool is_temporary_file_name(std::string_view name, std::string_view stem) noexcept {
  if (!name.starts_with(stem)) return false;
  name.remove_prefix(stem.size());
  if (!name.starts_with('.') || !name.ends_with(kTemporarySuffix)) return false;
  name.remove_prefix(1);
  // In "preferences.tmp" a single dot satisfies both tests above. Removing it leaves "tmp", 3
  // characters against the suffix's 4, and remove_suffix would then run past the start of the
  // view.
  if (name.size() < kTemporarySuffix.size()) return false;
  name.remove_suffix(kTemporarySuffix.size());
  return is_uuid_v4(name);
}

// Drops the last extension only: "preferences.json" gives "preferences", and "a.tar.gz" gives
// "a.tar". A name whose only dot comes first, such as ".profile", stays whole. Targets that differ
// only in their extension share a stem, so their temporaries cannot be told apart.
std::string_view atomic_temporary_stem(std::string_view target_name) noexcept {
  const auto dot = target_name.rfind('.');
  if (dot != std::string_view::npos && dot != 0 && target_name != "..") return target_name.substr(0, dot);
  return target_name;
}

bool is_atomic_temporary_of(std::string_view name, std::string_view target_name) noexcept {
  return is_temporary_file_name(name, atomic_temporary_stem(target_name));
}

// The temporary sits in the target's own folder because rename cannot move a file across file
// systems.
std::filesystem::path atomic_temporary_path(const std::filesystem::path& target, std::string_view uuid) {
  return target.parent_path() / temporary_file_name(atomic_temporary_stem(target.filename().native()), uuid);
}

void remove_leftover_files_at(int folder_fd, const std::function<bool(std::string_view)>& is_leftover) {
  // The listing reads a duplicate, which closedir closes; the folder's own
  // descriptor stays for the removals.
  UniqueFd listing_fd(::fcntl(folder_fd, F_DUPFD_CLOEXEC, 0));
  if (!listing_fd) return;
  DIR* listing = ::fdopendir(listing_fd.get());
  if (listing == nullptr) return;
  (void)listing_fd.release();
  // The names are collected first, so that the folder is not changed while it is being read.
  std::vector<std::string> names;
  // This listing is the call's own, never shared with another thread.
  while (const dirent* entry = ::readdir(listing)) {  // NOLINT(concurrency-mt-unsafe)
    if (is_leftover(entry->d_name)) names.emplace_back(entry->d_name);
  }
  ::closedir(listing);
  for (const std::string& name : names) {
    // Examined without following a link, and a link is never removed: only
    // a regular file is one of the program's temporaries.
    struct stat info {};
    if (::fstatat(folder_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
    (void)::unlinkat(folder_fd, name.c_str(), 0);
  }
}

void remove_leftover_files(const std::filesystem::path& folder,
                           const std::function<bool(std::string_view)>& is_leftover) {
  // A folder that cannot be opened, for example because it does not exist yet, is passed over
  // without an error.
  const UniqueFd opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (opened) remove_leftover_files_at(opened.get(), is_leftover);
}

namespace {

// The error is the same for every failure; only target_replaced tells the caller whether the new
// content already stands under the target's name.
AtomicWriteResult write_failure(bool target_replaced = false) {
  return std::unexpected(AtomicWriteFailure{new_command_error(errors::local_storage_unavailable), target_replaced});
}

}  // namespace

// Does all the work that can be done before the target is touched, so a failure here leaves the
// old content in place and reports target_replaced as false.
std::expected<PreparedAtomicWrite, AtomicWriteFailure> prepare_json_atomically(const std::filesystem::path& target,
                                                                               std::string_view payload,
                                                                               const AtomicWriteSeams& seams) {
  const auto failed = [] { return std::unexpected(write_failure().error()); };

  const std::filesystem::path folder = target.parent_path();
  // A bare file name such as "a.json" has no parent path and is refused, rather than written to
  // the current directory.
  if (folder.empty() || !target.has_filename()) return failed();

  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return failed();
  // A link in the folder's place is refused rather than followed: the mode
  // of whatever it points to is none of this program's business.
  if (::fchmodat(AT_FDCWD, folder.c_str(), 0700, AT_SYMLINK_NOFOLLOW) != 0) return failed();

  const auto uuid = uuid_v4();
  if (!uuid) return failed();
  std::filesystem::path temporary = atomic_temporary_path(target, *uuid);

  UniqueFd file;
  do {
    // O_EXCL makes the open fail if the name exists, so no other file is ever overwritten.
    file.reset(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  } while (!file && errno == EINTR);
  if (!file) return failed();

  // From here on the prepared write owns the temporary: dropping it on a
  // failure removes the file.
  PreparedAtomicWrite prepared(std::move(file), std::move(temporary), target, seams);
  if (!write_all(prepared.file_.get(), payload)) return failed();
  // Flushed before the rename; otherwise a crash could leave the target's name on incomplete data.
  if (::fsync(prepared.file_.get()) != 0) return failed();
  if (seam_fires(seams.fail_before_rename)) return failed();
  return prepared;
}

PreparedAtomicWrite::PreparedAtomicWrite(UniqueFd file, std::filesystem::path temporary, std::filesystem::path target,
                                         AtomicWriteSeams seams) noexcept
    : file_(std::move(file)), temporary_(std::move(temporary)), target_(std::move(target)), seams_(std::move(seams)) {}

// Marks the source as replaced, so that its destructor does not unlink the temporary the new
// object now owns.
PreparedAtomicWrite::PreparedAtomicWrite(PreparedAtomicWrite&& other) noexcept
    : file_(std::move(other.file_)),
      temporary_(std::move(other.temporary_)),
      target_(std::move(other.target_)),
      seams_(std::move(other.seams_)),
      replaced_(std::exchange(other.replaced_, true)) {}

PreparedAtomicWrite::~PreparedAtomicWrite() {
  // After the rename the name no longer exists and the removal finds nothing.
  if (!replaced_) ::unlink(temporary_.c_str());
}

// Succeeds at most once: a second call fails and reports the target as replaced. If the rename
// fails, replaced_ stays false and the destructor still removes the temporary.
AtomicWriteResult PreparedAtomicWrite::replace_target() {
  if (!file_ || replaced_) return write_failure(replaced_);
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) return write_failure();
  replaced_ = true;
  return {};
}

// Must follow a successful replace_target. Later failures report target_replaced as true: the new
// content is in place, but the rename may not survive a power loss.
AtomicWriteResult PreparedAtomicWrite::finish() {
  if (!replaced_ || !file_) return write_failure(replaced_);
  if (!sync_directory(target_.parent_path(), seams_)) return write_failure(true);
  // The data was flushed before the rename; a failing close loses nothing.
  if (!file_.close()) return write_failure(true);
  return {};
}

AtomicWriteResult write_json_atomically_reporting(const std::filesystem::path& target, std::string_view payload,
                                                  const AtomicWriteSeams& seams) {
  auto prepared = prepare_json_atomically(target, payload, seams);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  // Returning here destroys the prepared write, which removes the temporary. Once the rename has
  // succeeded nothing is rolled back.
  if (auto replaced = prepared->replace_target(); !replaced) return replaced;
  return prepared->finish();
}

Result<void> write_json_atomically(const std::filesystem::path& target, std::string_view payload,
                                   const AtomicWriteSeams& seams) {
  return plain_write_result(write_json_atomically_reporting(target, payload, seams));
}

// Drops target_replaced, so a caller that must know whether a failed write still changed the file
// needs the reporting variant.
Result<void> plain_write_result(AtomicWriteResult written) {
  if (!written) return std::unexpected(std::move(written.error().error));
  return {};
}

}  // namespace lumivare
