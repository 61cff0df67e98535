/*
 * Rebuilds the map of recordings from their folders after the process that wrote them has ended. A
 * CaptureListing yields the folder names; each manifest is read, parsed and checked, and a record
 * left uploading or open is settled and written back before it enters the map. A doubtful entry is
 * passed over with its folder left in place, while a settled record that cannot be written ends
 * the whole recovery with an error.
 */
#include "capture/store/capture_recovery.hpp"
#include "base/crypto.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "base/atomic_file.hpp"
#include "base/errors.hpp"
#include "base/pass_on.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "base/unique_fd.hpp"
#include "capture/store/capture_files.hpp"
#include "capture/store/capture_manifest.hpp"
#include "capture/store/capture_owner.hpp"
#include "capture/store/capture_progress.hpp"
#include "capture/store/capture_states.hpp"
#include "capture/store/capture_store.hpp"
#include "capture/store/wav_header.hpp"

namespace lumivare::capture {
namespace {

constexpr std::string_view kUploadClosedMessage =
    "The upload paused when Lumivare closed. Retry to continue from its saved progress.";
constexpr std::string_view kRecoveredMessage =
    "This recording was interrupted when Lumivare closed. Its saved audio is ready to recover.";
constexpr std::string_view kNotRecoveredMessage =
    "This recording was interrupted. Its local audio could not be recovered automatically.";

// The recording folder as a descriptor, when the entry is a real directory
// (a link to one is not).
std::optional<UniqueFd> open_recording_folder(int captures_fd, const std::string& name) {
  UniqueFd folder(::openat(captures_fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return std::nullopt;
  struct stat info {};
  if (::fstat(folder.get(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  return folder;
}

// The whole manifest.json of a recording folder, when it is a regular file
// (not a link) of at most 1 MiB.
std::optional<std::string> read_manifest_bytes(int folder_fd) {
  std::uint64_t size = 0;
  auto file = open_regular_file_at(folder_fd, "manifest.json", O_RDONLY, size);
  if (!file || size > kMaxManifestBytes) return std::nullopt;
  // The size is a first guess; a read of 0 bytes ends the loop. A 300-byte file fills the buffer,
  // which grows to 4396; the next read gives 0 and the text is cut back to 300. The buffer must
  // grow before that read, since reading into no space also returns 0 and would pass for the end.
  std::string bytes(static_cast<std::size_t>(size), '\0');
  std::size_t have = 0;
  for (;;) {
    // A file that grew since fstat is read on, up to one byte past the
    // limit, which is enough to refuse it.
    if (have == bytes.size()) {
      if (bytes.size() > kMaxManifestBytes) return std::nullopt;
      bytes.resize(std::min<std::size_t>(bytes.size() + 4096, kMaxManifestBytes + 1));
    }
    const ssize_t got = ::read(file->get(), bytes.data() + have, bytes.size() - have);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  bytes.resize(have);
  return bytes;
}

// Settles a recording whose writer ended with the previous process.
void settle_interrupted(CaptureManifest& record, const std::filesystem::path& captures_dir) {
  const std::filesystem::path audio = captures_dir / record.id / "audio.wav";
  // Without a rate apply_writer_status cannot work out durationMs, so a record that lacks one
  // first takes it from the audio file, if that yields one.
  if (record.sampleRate == 0) {
    if (auto rate = check_recovered_wav(audio)) record.sampleRate = *rate;
  }
  std::string_view message = kNotRecoveredMessage;
  if (auto repaired = repair_wav_header(audio, record.sampleRate)) {
    apply_writer_status(record, *repaired);
    // Taken after the repair, so that it covers the file as it now stands. A failed digest clears
    // the old one, so wav_asset_from_capture offers no asset under a digest that may no longer
    // fit.
    auto digest = sha256_file_hex(audio);
    record.mediaSha256 = digest ? std::optional<std::string>(std::move(*digest)) : std::nullopt;
    message = kRecoveredMessage;
  }
  record.error = std::string(message);
  record.state = CaptureState::interrupted;
  record.updatedAt = now_rfc3339();
}

// The optimization state as the new process sees it; memory only, the
// file catches up at the record's next save.
void adjust_compression(CaptureManifest& record) {
  // From here on the upload is bound to one asset: a record that stored none gets the WAV, as
  // effective_capture_asset would choose, or stays without one when it has no digest.
  if (record.admissionAttempted || record.upload) {
    if (!record.asset) record.asset = wav_asset_from_capture(record);
    record.compression = CaptureCompression{CompressionState::ready, std::nullopt};
  } else if (record.compression.state == CompressionState::encoding) {
    record.compression = CaptureCompression{CompressionState::pending, std::nullopt};
  }
}

// One entry of the listing: the record to keep, nothing to skip it, or the
// error that stops the recovery.
Result<std::optional<CaptureManifest>> recover_entry(const std::filesystem::path& captures_dir, int captures_fd,
                                                     const CaptureListing::Entry& entry) {
  const auto skip = [] { return std::optional<CaptureManifest>(); };
  if (!entry.readable || !is_valid_utf8(entry.name) || !is_uuid_v4(entry.name)) return skip();
  const std::optional<UniqueFd> folder = open_recording_folder(captures_fd, entry.name);
  if (!folder) return skip();

  const std::optional<std::string> bytes = read_manifest_bytes(folder->get());
  if (!bytes) return skip();
  auto parsed = parse_capture_manifest(*bytes);
  if (!parsed) return skip();
  CaptureManifest record = std::move(*parsed);
  // The write below picks its folder from record.id, so a differing id would overwrite another
  // recording's manifest. The match also extends the name's UUID check to the id.
  if (record.id != entry.name || record.version != 1) return skip();
  if (!validate_capture_owner(record.owner)) return skip();
  if (record.markers.size() > kMaxCaptureMarkers) return skip();

  // Tested before is_open_state, so a broken-off upload only waits for a retry; its audio,
  // counters and digest are left alone.
  if (record.state == CaptureState::uploading) {
    record.state = CaptureState::upload_waiting;
    record.error = std::string(kUploadClosedMessage);
    record.updatedAt = now_rfc3339();
    if (auto written = write_capture_manifest(captures_dir, record); !written) {
      return pass_on(written);
    }
  } else if (is_open_state(record.state)) {
    settle_interrupted(record, captures_dir);
    if (auto written = write_capture_manifest(captures_dir, record); !written) {
      return pass_on(written);
    }
  }

  // Runs after the writes, so its changes stay in memory, and before the check below, so that an
  // asset it has just built is checked too. A stored asset must match the duration as it stands
  // after any settling.
  adjust_compression(record);
  if (record.asset && (!upload_asset_is_valid(*record.asset) || record.asset->durationMs != record.durationMs)) {
    return skip();
  }
  return std::optional<CaptureManifest>(std::move(record));
}

}  // namespace

Result<CaptureListing> CaptureListing::open(const std::filesystem::path& captures_dir) {
  UniqueFd folder(::open(captures_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return fail(errors::capture_storage_unavailable);
  // fdopendir takes the descriptor over only on success; when it fails, `folder` still closes it.
  DIR* stream = ::fdopendir(folder.get());
  if (stream == nullptr) return fail(errors::capture_storage_unavailable);
  folder.release();  // the stream owns the descriptor now
  return CaptureListing(stream);
}

CaptureListing::CaptureListing(CaptureListing&& other) noexcept : stream_(std::exchange(other.stream_, nullptr)) {}

CaptureListing& CaptureListing::operator=(CaptureListing&& other) noexcept {
  if (this != &other) {
    if (stream_ != nullptr) ::closedir(stream_);
    stream_ = std::exchange(other.stream_, nullptr);
  }
  return *this;
}

CaptureListing::~CaptureListing() {
  if (stream_ != nullptr) ::closedir(stream_);
}

std::optional<CaptureListing::Entry> CaptureListing::next() {
  if (stream_ == nullptr) return std::nullopt;
  for (;;) {
    // readdir returns null both at the end and on an error, and only an error sets errno, so it
    // must be cleared first. An error comes back as an unreadable entry, which callers skip; their
    // budget bounds a directory that keeps failing.
    errno = 0;
    // readdir shares nothing between streams, and this stream is the listing's alone.
    const dirent* entry = ::readdir(stream_);  // NOLINT(concurrency-mt-unsafe)
    if (entry == nullptr) {
      if (errno != 0) return Entry{{}, false};
      return std::nullopt;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    return Entry{entry->d_name, true};
  }
}

// The descriptor is only lent: it closes with the listing, and callers must not close it. A
// moved-from listing gives -1.
int CaptureListing::fd() const noexcept { return stream_ == nullptr ? -1 : ::dirfd(stream_); }

// Best effort, without a report of failure. It opens a listing of its own, so the position of the
// one recover_captures reads does not move.
void remove_capture_temporaries(const std::filesystem::path& captures_dir) {
  auto listing = CaptureListing::open(captures_dir);
  if (!listing) return;
  for (std::size_t budget = kRecoveryEntryBudget; budget > 0; --budget) {
    const std::optional<CaptureListing::Entry> entry = listing->next();
    if (!entry) break;
    if (!entry->readable || !is_uuid_v4(entry->name)) continue;
    const UniqueFd folder(
        ::openat(listing->fd(), entry->name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (folder) remove_leftover_files_at(folder.get(), is_capture_temporary);
  }
}

Result<CaptureRecords> recover_captures(const std::filesystem::path& captures_dir, CaptureListing& listing) {
  CaptureRecords records;
  // Skipped entries use up the budget too; folders beyond it do not reach the map.
  for (std::size_t budget = kRecoveryEntryBudget; budget > 0; --budget) {
    const std::optional<CaptureListing::Entry> entry = listing.next();
    if (!entry) break;
    auto recovered = recover_entry(captures_dir, listing.fd(), *entry);
    if (!recovered) return pass_on(recovered);
    if (*recovered) {
      // Copied out first, because the record holding the id is moved into the map in the next
      // call.
      std::string id = (*recovered)->id;
      records.insert_or_assign(std::move(id), std::move(**recovered));
    }
  }
  return records;
}

// Opus must be at 48000 Hz, while WAV may have 8000 to 96000, both ends included. Either must be
// mono and not empty, with its SHA-256 as 64 lower-case hex digits.
bool upload_asset_is_valid(const CaptureAsset& asset) noexcept {
  if (asset.format == AssetFormat::ogg_opus) {
    if (asset.fileName != "audio.opus" || asset.contentType != "audio/ogg" || asset.sampleRate != 48000) return false;
  } else {
    if (asset.fileName != "audio.wav" || asset.contentType != "audio/wav") return false;
    if (asset.sampleRate < 8000 || asset.sampleRate > 96000) return false;
  }
  return asset.channels == 1 && asset.sizeBytes != 0 && asset.durationMs <= kMaxAssetDurationMs &&
         is_lower_hex(asset.sha256, 64);
}

}  // namespace lumivare::capture
