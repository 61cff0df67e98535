// The record operations every recording command and task goes through:
// resolving a recording's folder, finding, saving and interrupting a
// record, and settling a writer that ended by itself.

#include "capture/store/capture_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <system_error>
#include <utility>

#include "base/crypto.hpp"
#include "base/errors.hpp"
#include "base/pass_on.hpp"
#include "base/saturating.hpp"
#include "base/time.hpp"
#include "capture/store/capture_files.hpp"
#include "capture/store/capture_manifest.hpp"
#include "capture/store/wav_header.hpp"

namespace lumivare::capture {
namespace {

constexpr std::string_view kStoppedUnexpectedly = "Recording stopped unexpectedly. Your saved audio has been kept.";

bool is_real_directory(const std::filesystem::path& path) {
  UniqueFd entry(::open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!entry) return false;
  struct stat info {};
  return ::fstat(entry.get(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

Result<std::filesystem::path> resolve_capture_dir(const CaptureStore& store, std::string_view id) {
  if (!is_uuid_v4(id)) return fail(errors::capture_not_found);
  std::filesystem::path joined = store.captures_dir() / std::string(id);
  if (!is_real_directory(joined)) return fail(errors::capture_not_found);
  std::error_code error;
  const std::filesystem::path canonical = std::filesystem::canonical(joined, error);
  if (error) return fail(errors::capture_not_found);
  const std::filesystem::path parent = canonical.parent_path();
  if (parent.native() != store.captures_dir().native() && parent != store.captures_dir()) {
    return fail(errors::capture_not_found);
  }
  return joined;
}

Result<CaptureManifest> find_owned_capture(CaptureStore& store, const CaptureOwner& owner, std::string_view id) {
  if (auto folder = resolve_capture_dir(store, id); !folder) return pass_on(folder);
  auto record = store.load(id);
  if (!record) return pass_on(record);
  if (!*record || !capture_owner_eq((*record)->owner, owner)) return fail(errors::capture_not_found);
  return std::move(**record);
}

Result<CaptureManifest> save_capture(CaptureStore& store, CaptureManifest record) {
  if (auto folder = resolve_capture_dir(store, record.id); !folder) return pass_on(folder);
  // The records lock is held from the write to the map update, so that no
  // other save (the writer's progress save included) can slip in between
  // and leave the file and the map telling different stories.
  return store.update_records([&](RecordsEdit& records) -> Result<CaptureManifest> {
    record.updatedAt = now_rfc3339();
    // Once the new manifest has taken the old one's place (only the folder's
    // flush failed), it is what recovery reads: the map takes it too.
    if (auto written = write_capture_manifest_reporting(store.captures_dir(), record, store.manifest_writes());
        !written && !written.error().target_replaced) {
      return std::unexpected(std::move(written.error().error));
    }
    return records.put(std::move(record));
  });
}

void mark_capture_interrupted(CaptureStore& store, CaptureManifest record, std::string_view message) {
  record.state = CaptureState::interrupted;
  record.error = std::string(message);
  record.updatedAt = now_rfc3339();
  // As in save_capture, the file and the map change under one hold of the
  // records lock; a poisoned lock still lets the file be written.
  auto put = store.update_records([&](RecordsEdit& records) -> Result<void> {
    (void)write_capture_manifest(store.captures_dir(), record, store.manifest_writes());
    (void)records.put(record);
    return {};
  });
  if (!put) (void)write_capture_manifest(store.captures_dir(), record, store.manifest_writes());
}

void interrupt_without_folder(CaptureStore& store, CaptureManifest record, const Result<WriterSnapshot>& final_counters,
                              std::string_view message) {
  if (final_counters) apply_writer_status(record, *final_counters);
  mark_capture_interrupted(store, std::move(record), message);
}

namespace {

// The record memory holds under `id` for `owner`, whether or not its folder
// is still there.
std::optional<CaptureManifest> held_record(CaptureStore& store, const CaptureOwner& owner, const std::string& id) {
  auto record = store.load(id);
  if (!record || !*record || !capture_owner_eq((**record).owner, owner)) return std::nullopt;
  return std::move(**record);
}

// Empties the slot when the settling of its finished writer ends, however
// it ends.
class SlotRelease {
 public:
  explicit SlotRelease(CaptureStore& store) : store_(store) {}
  SlotRelease(const SlotRelease&) = delete;
  SlotRelease& operator=(const SlotRelease&) = delete;
  ~SlotRelease() { store_.release_slot(); }

 private:
  CaptureStore& store_;
};

}  // namespace

Result<void> reconcile_active_capture(CaptureStore& store) {
  // The entry stays in the slot across the writer's join, the repair, the
  // digest and the save, so the recording counts as active until it is
  // settled and nothing can fill the slot meanwhile; but the slot lock is
  // held only to take the writer out and to empty the slot, so that the quit
  // guard on the main thread never waits behind the settling. Every other
  // user of the entry's writer holds the operation lock, as our callers do.
  auto taken = store.take_finished_writer();
  if (!taken) return pass_on(taken);
  if (!*taken) return {};
  ActiveCapture active = std::move(**taken);
  const SlotRelease release(store);

  // The writer has ended: joining it only collects its final counters.
  Result<WriterSnapshot> stopped = stop_audio_writer(std::move(active.writer));

  auto found = find_owned_capture(store, active.owner, active.id);
  auto folder = found ? resolve_capture_dir(store, found->id) : std::unexpected(found.error());
  if (!folder) {
    // Without its folder (removed while it recorded, or no longer a real
    // directory) the recording cannot be settled from its audio; its record
    // still must not stay open without a writer, or every guard would see
    // an active recording until the program restarts.
    std::optional<CaptureManifest> record = found ? std::move(*found) : held_record(store, active.owner, active.id);
    if (record) interrupt_without_folder(store, std::move(*record), stopped, folder.error().message);
    return pass_on(folder);
  }
  CaptureManifest record = std::move(*found);
  const std::filesystem::path audio = *folder / "audio.wav";

  // Without the writer's own final counters, the repaired file tells how
  // much audio reached the disk; when even that fails the counters stay.
  const Result<WriterSnapshot> counters = stopped ? std::move(stopped) : repair_wav_header(audio, record.sampleRate);
  if (counters) apply_writer_status(record, *counters);
  record.state = CaptureState::interrupted;
  // A stop reason's sentence set above takes precedence.
  if (!record.error || record.error->empty()) record.error = std::string(kStoppedUnexpectedly);

  auto digest = store.digest_audio(audio);
  record.mediaSha256 = digest ? std::optional<std::string>(std::move(*digest)) : std::nullopt;

  // A failed save (a full disk) still settles the record in memory, with
  // the failure's message as its error; the caller goes on, so a listing
  // shows the recordings and a stop acts at its first press.
  if (auto saved = save_capture(store, record); !saved) {
    mark_capture_interrupted(store, std::move(record), saved.error().message);
  }
  return {};
}

Result<CaptureStore::Operation> begin_reconciled_operation(CaptureStore& store) {
  auto operation = store.begin_operation();
  if (!operation) return operation;
  if (auto reconciled = reconcile_active_capture(store); !reconciled) {
    return pass_on(reconciled);
  }
  return operation;
}

Result<CaptureManifest> get_capture_with_live_status(CaptureStore& store, const CaptureOwner& owner,
                                                     std::string_view id) {
  auto operation = begin_reconciled_operation(store);
  if (!operation) return pass_on(operation);
  auto record = find_owned_capture(store, owner, id);
  if (!record) return record;
  auto active = store.running_writer();
  if (!active) return pass_on(active);
  if (*active && (*active)->id == id && capture_owner_eq((*active)->owner, owner)) {
    apply_writer_status(*record, (*active)->snapshot);
  }
  return record;
}

void apply_writer_status(CaptureManifest& record, const WriterSnapshot& snapshot) {
  if (record.sampleRate != 0) record.durationMs = saturating_mul(snapshot.frames, 1000) / record.sampleRate;
  record.sizeBytes = std::max(snapshot.bytes, saturating_add(saturating_mul(snapshot.frames, 2), 44));
  record.updatedAt = now_rfc3339();
  if (snapshot.stopReason != stop_reason::none) {
    record.state = CaptureState::interrupted;
    record.error = std::string(stop_reason_message(snapshot.stopReason));
  }
  for (CaptureMarker& marker : record.markers) marker.atMs = std::min(marker.atMs, record.durationMs);
}

std::string_view stop_reason_message(StopReason reason) noexcept {
  constexpr std::string_view save_failed =
      "Recording stopped because its audio could not be saved. Recover the local recording before trying again.";
  // Every reason has its case and there is no default, so a reason added
  // without its sentence is a compile error (-Wswitch). A value that names
  // no reason (only a cast makes one) is a save failure.
  switch (reason) {
    case stop_reason::device_lost:
      return "The microphone disconnected or stopped responding. Your captured audio has been kept.";
    case stop_reason::overrun:
      return "Recording could not keep up with the audio device. Your captured audio has been kept.";
    case stop_reason::low_disk:
      return "Recording stopped because disk space is running low. Your captured audio has been kept.";
    case stop_reason::limit_reached:
      return "Recording reached its time or file size limit. Your captured audio has been kept.";
    case stop_reason::permission_denied:
      return "Microphone access was denied. Allow Lumivare in your system microphone settings.";
    case stop_reason::save_failed:
    case stop_reason::none:  // never asked for: no reason sets no sentence
      return save_failed;
  }
  return save_failed;
}

}  // namespace lumivare::capture
