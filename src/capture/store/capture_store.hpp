#pragma once
// The in-memory side of the local recordings: one CaptureStore per process,
// created at start-up after recovery and shared through AppState. It holds
// every record by id, the handle of the one running audio writer and the
// locks that keep records, manifest files and the writer consistent.
//
// Lock order. When several of the store's locks are held at once they are
// taken in this order, and released in the reverse:
//   1. operation_lock   (serialises multi-step check-and-change sequences)
//   2. active_capture   (the ActiveCaptureSlot)
//   3. records
//   4. in_flight_uploads
//   5. an upload's own progress counters
// started_device_ids and summary_texts are taken alone (after the
// operation lock, if at all).
// Nobody waits for a writer thread to end while holding `records`: the
// writer's last progress save takes that lock. A poisoned lock of the store
// is reported as capture_storage_unavailable (mark_capture_interrupted
// gives up silently instead).
//
// Every operation here blocks on files: run it on the blocking pool (or the
// writer thread, for the progress save).

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/command_error.hpp"
#include "base/guarded.hpp"
#include "base/unique_fd.hpp"
#include "capture/store/capture_summary_text.hpp"
#include "capture/store/capture_types.hpp"
#include "capture/store/writer_handle.hpp"

namespace lumivare::capture {

// The recording whose audio writer runs.
struct ActiveCapture {
  std::string id;
  CaptureOwner owner;
  WriterHandle writer;
};

// Empty, or the one running recording. Releasing an entry tells its writer
// to stop; the writer thread itself never touches the slot.
using ActiveCaptureSlot = Guarded<std::optional<ActiveCapture>>;

// The progress of one running recording upload, shared between its entry in
// the in-flight map and the upload task.
enum class UploadStage : std::uint8_t { preparing = 0, sending = 1, confirming = 2 };

struct UploadProgressCounters {
  std::uint64_t changeCount = 0;  // one more on every update
  std::uint64_t bytesSent = 0;
};

struct UploadProgress {
  std::atomic<std::uint8_t> stage{static_cast<std::uint8_t>(UploadStage::preparing)};
  Guarded<UploadProgressCounters> counters;
};

struct UploadProgressEntry {
  CaptureOwner owner;  // the account the upload runs for
  std::shared_ptr<UploadProgress> progress;
};

using InFlightUploads = std::map<std::string, UploadProgressEntry>;

// The entry of a recording's running upload, if any.
const UploadProgressEntry* find_upload_progress_entry(const InFlightUploads& uploads, std::string_view id);

class CaptureStore {
 public:
  // `captures_dir` is the canonical captures folder; `records` what recovery
  // collected; `recorder_lock` the open, locked captures/recorder.lock,
  // released when the store goes.
  CaptureStore(std::filesystem::path captures_dir, CaptureRecords records, UniqueFd recorder_lock);
  CaptureStore(const CaptureStore&) = delete;
  CaptureStore& operator=(const CaptureStore&) = delete;

  const std::filesystem::path& captures_dir() const noexcept { return captures_dir_; }

  // Guards no data; held across a whole check-then-change sequence.
  Guarded<std::monostate> operation_lock;
  ActiveCaptureSlot active_capture;
  // Shared so that a running writer can hold it weakly: its progress saves
  // are skipped once the store is gone.
  std::shared_ptr<Guarded<CaptureRecords>> records;
  // Written by the recording upload; read here for the summaries.
  std::shared_ptr<Guarded<InFlightUploads>> in_flight_uploads;
  // Recording id to the device id its writer was started with; written and
  // read by the recording commands, in memory only.
  Guarded<std::map<std::string, std::string>> started_device_ids;
  // Set from false to true by the optimization worker, so one recording at a
  // time is optimized.
  std::atomic<bool> compression_busy{false};
  // The summary texts of the last listing, reused while a record's
  // revision stays the same (list_capture_summary_texts).
  Guarded<SummaryCache> summary_texts;

 private:
  std::filesystem::path captures_dir_;
  UniqueFd recorder_lock_;
};

// captures/<id> for a canonical version-4 UUID whose folder is a real
// directory (not a link) directly inside the captures folder; otherwise
// capture_not_found.
Result<std::filesystem::path> resolve_capture_dir(const CaptureStore& store, std::string_view id);

// A copy of the record, when its folder resolves and its owner equals
// `owner`; another account's record is as missing as an absent one
// (capture_not_found).
Result<CaptureManifest> find_owned_capture(CaptureStore& store, const CaptureOwner& owner, std::string_view id);

// Sets updatedAt, writes manifest.json, and only then replaces the record in
// memory, so memory never shows what the disk does not hold. On failure the
// map keeps the previous record. The records lock is held from the write to
// the map update, so a save answered as done is the last one on disk.
Result<CaptureManifest> save_capture(CaptureStore& store, CaptureManifest record);

// The last resort when a normal save failed: marks the record "interrupted"
// with `message`, tries to write it (a failure is ignored) and puts it into
// the map even when the disk could not be written (under one hold of the
// records lock, like save_capture).
void mark_capture_interrupted(CaptureStore& store, CaptureManifest record, std::string_view message);

// For a recording whose folder could not be resolved: marks the record
// "interrupted" with `message` (mark_capture_interrupted), with the stopped
// writer's final counters folded in when it has them.
void interrupt_without_folder(CaptureStore& store, CaptureManifest record, const Result<WriterSnapshot>& final_counters,
                              std::string_view message);

// Settles a writer that ended by itself (device lost, limit, failure): takes
// it out of the slot's entry (the entry stays until the record is settled,
// the slot lock is not held meanwhile), joins it, folds its final counters
// into the record (or the repaired WAV's counters when the join fails),
// marks the record "interrupted", digests audio.wav and saves; a failed save
// marks the record "interrupted" with the failure's message and is not
// answered. When the record's folder cannot be resolved, the record memory
// holds is marked "interrupted" with that failure (interrupt_without_folder)
// and the failure answered. A writer that still runs is left alone. Callers
// hold the operation lock.
Result<void> reconcile_active_capture(CaptureStore& store);

// Under the operation lock: reconciles, finds the owner's record and, when
// it is the active recording, folds the writer's current counters into the
// copy returned (the stored record is not changed).
Result<CaptureManifest> get_capture_with_live_status(CaptureStore& store, const CaptureOwner& owner,
                                                     std::string_view id);

// Folds a writer snapshot into a record: duration from the frames (when the
// rate is known), size, updatedAt, the stop reason's state and sentence, and
// marker times clamped to the new duration.
void apply_writer_status(CaptureManifest& record, const WriterSnapshot& snapshot);

// The sentence a stop reason puts into the record's error.
std::string_view stop_reason_message(StopReason reason) noexcept;

}  // namespace lumivare::capture
