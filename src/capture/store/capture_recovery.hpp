#pragma once
// The rebuild of the recording store at start-up. The store has no index:
// every start lists captures/, keeps the folders that hold an acceptable
// manifest.json, settles the recordings that the previous process left
// running and hands the records to the CaptureStore. A recording that is
// wrong in any way is left out silently and untouched (it stays on disk,
// invisible); the only failure that stops start-up is a repaired manifest
// that cannot be written back.

#include <dirent.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/command_error.hpp"
#include "capture/store/capture_types.hpp"

namespace lumivare::capture {

// Entries of the captures folder examined per start, counted in listing
// order whatever becomes of them (recorder.lock and stray files included).
inline constexpr std::size_t kRecoveryEntryBudget = 1000;
inline constexpr std::uint64_t kMaxManifestBytes = 1'048'576;
inline constexpr std::size_t kMaxCaptureMarkers = 200;
inline constexpr std::uint64_t kMaxAssetDurationMs = 14'400'000;

// An open listing of the captures folder. "." and ".." are not entries.
class CaptureListing {
 public:
  struct Entry {
    std::string name;
    bool readable = true;  // false when the listing could not read this entry
  };

  // The folder itself must be a real directory (not a link);
  // capture_storage_unavailable otherwise.
  static Result<CaptureListing> open(const std::filesystem::path& captures_dir);

  CaptureListing(CaptureListing&& other) noexcept;
  CaptureListing& operator=(CaptureListing&& other) noexcept;
  CaptureListing(const CaptureListing&) = delete;
  CaptureListing& operator=(const CaptureListing&) = delete;
  ~CaptureListing();

  // The next entry, or nothing at the end of the listing.
  std::optional<Entry> next();
  // The listing's folder descriptor, for opening entries relative to it.
  int fd() const noexcept;

 private:
  explicit CaptureListing(DIR* stream) noexcept : stream_(stream) {}
  DIR* stream_ = nullptr;
};

// Removes what earlier runs that were killed in the middle of a write left
// in the recording folders of `captures_dir`: the regular files named as
// the program's own temporaries (is_capture_temporary), in the folders
// recovery examines. Nothing else is touched and no link is followed. Run
// it while holding recorder.lock, before recovery, when no write of this
// process can be under way.
void remove_capture_temporaries(const std::filesystem::path& captures_dir);

// Loads, repairs and collects the recordings of `captures_dir` (its
// canonical path) from its opened listing. The map is ordered by id. Fails
// only with the error of a manifest write that a repair needed; records
// already rewritten keep their new state on disk.
Result<CaptureRecords> recover_captures(const std::filesystem::path& captures_dir, CaptureListing& listing);

// The check of an asset prepared for upload: the file name, content type
// and rates its format allows, one channel, a size above 0, at most four
// hours and a SHA-256 of 64 lower-case hexadecimal digits.
bool upload_asset_is_valid(const CaptureAsset& asset) noexcept;

}  // namespace lumivare::capture
