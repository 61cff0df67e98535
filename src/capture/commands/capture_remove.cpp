/*
 * Deletes one recording in a fixed order: judge the record, list and check the folder, unlink the
 * files, remove the folder, then drop the record and its device. The operation lock is held
 * throughout, so the state that was judged is the state acted on. A failure returns at once and
 * leaves the later steps undone, which keeps the stored record for as long as its folder could not
 * be removed. The snapshot check is a smaller, earlier test; the body judges the record afresh.
 */
#include "capture/commands/capture_remove.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <vector>

#include "base/pass_on.hpp"
#include "base/text.hpp"
#include "capture/commands/saved_capture_errors.hpp"
#include "capture/store/capture_files.hpp"
#include "capture/store/capture_states.hpp"

namespace lumivare::capture {
namespace {

constexpr std::array<std::string_view, 4> kOwnFiles{"audio.wav", "audio.opus", "manifest.json",
                                                    "live-transcript.ndjson"};

// False both for an unfinished upload and for none at all, so callers that care must tell the two
// apart.
bool upload_complete(const CaptureManifest& record) { return record.upload && record.upload->completed; }

// The checks of the current record, in the order the user sees them.
Result<void> check_removal(const CaptureManifest& record) {
  if (record.compression.state == CompressionState::encoding) return fail(saved_errors::remove_compression_busy);
  if (upload_complete(record)) {
    // Even after a finished upload, one unsynced marker is enough to keep the local copy.
    for (const CaptureMarker& marker : record.markers) {
      if (!marker.synced) return fail(saved_errors::remove_markers_pending);
    }
  } else if (record.admissionAttempted) {
    // Applies even when the record holds no upload: an admission was attempted and nothing shows
    // that it completed.
    return fail(saved_errors::remove_admission_pending);
  }
  if (is_upload_state(record.state)) return fail(saved_errors::remove_upload_waiting);
  if (!capture_action_allowed(CaptureAction::remove, record.state)) return fail(errors::capture_state_changed);
  // An unfinished upload gets this far only if no admission was attempted and the state itself
  // allows removal.
  if (record.upload && !record.upload->completed) return fail(saved_errors::remove_upload_unfinished);
  return {};
}

bool regular_entry(int folder, const char* name) {
  struct stat info {};
  // A symbolic link is judged as the link itself and so is not regular; an entry that cannot be
  // examined is false as well.
  return ::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
}

// Every entry's name, each checked (a known name, a regular file by its own
// status), in listing order; nothing when the folder holds anything else
// or cannot be read.
std::optional<std::vector<std::string>> checked_entries(int folder) {
  // readdir consumes the descriptor it is given: it reads a duplicate, so
  // the folder's own descriptor stays for the removals.
  UniqueFd listing_fd(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
  if (!listing_fd) return std::nullopt;
  DIR* listing = ::fdopendir(listing_fd.get());
  // fdopendir owns the descriptor only on success; on failure the UniqueFd still closes it, and
  // afterwards closedir does.
  if (listing == nullptr) return std::nullopt;
  (void)listing_fd.release();
  std::vector<std::string> names;
  bool readable = true;
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    // This listing is the call's own, never shared with another thread.
    const dirent* entry = ::readdir(listing);  // NOLINT(concurrency-mt-unsafe)
    if (entry == nullptr) {
      readable = errno == 0;
      break;
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    const bool utf8 = is_valid_utf8(name);
    if (!known_capture_file(utf8 ? std::optional(name) : std::nullopt) || !regular_entry(folder, entry->d_name)) {
      // One unexpected entry rejects the whole listing; leaving through break still reaches
      // closedir.
      readable = false;
      break;
    }
    // Copied because the entry's buffer may be overwritten by the next readdir.
    names.emplace_back(name);
  }
  ::closedir(listing);
  if (!readable) return std::nullopt;
  return names;
}

}  // namespace

bool known_capture_file(std::optional<std::string_view> name) noexcept {
  if (!name) return false;
  for (const std::string_view own : kOwnFiles) {
    if (*name == own) return true;
  }
  return is_capture_temporary(*name);
}

Result<void> check_removal_snapshot(const CaptureManifest& record) {
  const bool begun = record.upload.has_value() || record.admissionAttempted;
  // A completed upload passes here even with unsynced markers; the body's own check still refuses
  // those.
  if (begun && !upload_complete(record)) return fail(saved_errors::remove_upload_begun);
  return {};
}

Result<void> remove_capture_blocking(CaptureStore& store, const CaptureOwner& owner, std::string_view id,
                                     const RemovalFileOps& files) {
  auto operation = begin_reconciled_operation(store);
  if (!operation) return pass_on(operation);
  auto record = find_owned_capture(store, owner, id);
  if (!record) return pass_on(record);
  if (auto allowed = check_removal(*record); !allowed) return allowed;

  auto path = resolve_capture_dir(store, id);
  if (!path) return pass_on(path);
  // O_NOFOLLOW refuses a folder that is itself a symbolic link, and the descriptor keeps the
  // listing and the deletions on the same directory even if the path is renamed.
  UniqueFd folder(::open(path->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return storage_failure();
  auto names = checked_entries(folder.get());
  if (!names) return storage_failure();

  // manifest.json last: until it goes, the folder is still a recording.
  std::stable_partition(names->begin(), names->end(), [](const std::string& name) { return name != "manifest.json"; });
  const auto unlink_entry = [&files](int folder_fd, const char* name) {
    return files.unlink_at ? files.unlink_at(folder_fd, name) : ::unlinkat(folder_fd, name, 0);
  };
  // A listing of manifest.json, audio.wav, audio.opus is deleted as audio.wav, audio.opus,
  // manifest.json. Each entry is examined again just before its deletion, since it may have
  // changed after the listing.
  for (const std::string& name : *names) {
    if (!regular_entry(folder.get(), name.c_str()) || unlink_entry(folder.get(), name.c_str()) != 0) {
      return storage_failure();
    }
  }
  folder.reset();
  // rmdir fails on a folder that is not empty, so a file added after the listing stops the removal
  // before the record is erased.
  if (::rmdir(path->c_str()) != 0) return storage_failure();

  auto erased = store.update_records([id](RecordsEdit& records) -> Result<void> {
    records.erase(id);
    return {};
  });
  if (!erased) return erased;
  return store.forget_device(std::string(id));
}

}  // namespace lumivare::capture
