#pragma once
// The in-memory side of the local recordings: one CaptureStore per process,
// created at start-up after recovery. It holds every record by id, the
// handle of the one running audio writer (the slot), the device each
// recording was started with, the progress of running recording uploads and
// the locks that keep records, manifest files and the writer consistent.
// Its state is reached only through its members, which take its locks.
//
// Lock order. The store's locks are taken after AppState's account_lock and
// session_lock, and never held across an await. When several of them are
// held at once they are taken in this order, and released in the reverse:
//   1. the operation lock (begin_operation: serialises multi-step
//      check-and-change sequences, held for the whole sequence)
//   2. the slot
//   3. the records
//   4. the in-flight uploads
//   5. an upload's own progress counters
// The started devices and the kept summary texts are taken alone (after the
// operation lock, if at all). Every member other than begin_operation takes
// and releases its locks itself, so only the operation lock is ever held
// across a call into the store.
// Nobody waits for a writer thread to end while holding the records lock:
// the writer's last progress save takes it. A poisoned lock of the store is
// reported as capture_storage_unavailable (mark_capture_interrupted gives up
// silently instead).
//
// Every operation here blocks on files: run it on the blocking pool (or the
// writer thread, for the progress save).

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/atomic_file.hpp"
#include "base/command_error.hpp"
#include "base/guarded.hpp"
#include "base/unique_fd.hpp"
#include "capture/store/capture_files.hpp"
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

// What the others may know of the running writer, read under the slot lock
// and used after it: its recording, its counters, and the live tap it
// feeds.
struct RunningWriter {
  std::string id;
  CaptureOwner owner;
  WriterSnapshot snapshot;
  bool finished = false;
  std::shared_ptr<LiveTapSlot> liveSlot;
};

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

// A running upload's progress as a listing shows it.
struct UploadTransfer {
  UploadStage stage = UploadStage::preparing;
  std::uint64_t bytesSent = 0;
};

// The records as a guarded update sees them: it may read any record and
// put or remove one. Putting is the one way a record held by the store
// changes, and it gives the record a new revision.
class RecordsEdit {
 public:
  RecordsEdit(const RecordsEdit&) = delete;
  RecordsEdit& operator=(const RecordsEdit&) = delete;
  ~RecordsEdit() = default;

  const CaptureRecords& records() const noexcept { return records_; }
  // The record under `id`, or null.
  const CaptureManifest* find(std::string_view id) const;
  // Puts `record` in place of the one with its id (or adds it).
  CaptureManifest& put(CaptureManifest record);
  void erase(std::string_view id);

 private:
  friend class CaptureStore;
  friend class WeakCaptureRecords;
  explicit RecordsEdit(CaptureRecords& records) noexcept : records_(records) {}
  CaptureRecords& records_;
};

// A running writer's hold on the records, for its progress saves: weak, so
// the writer never keeps the store's records alive, and its saves stop
// once they are gone.
class WeakCaptureRecords {
 public:
  WeakCaptureRecords() = default;

  // Runs `edit` (RecordsEdit&) -> Result<...> under the records lock;
  // success without running it when the records are gone,
  // capture_storage_unavailable when their lock is poisoned.
  template <class Edit>
  std::invoke_result_t<Edit&, RecordsEdit&> update_records(Edit&& edit) const {
    const auto records = records_.lock();
    if (!records) return {};
    auto held = records->lock();
    if (!held) return storage_failure();
    RecordsEdit view(**held);
    return edit(view);
  }

 private:
  friend class CaptureStore;
  explicit WeakCaptureRecords(std::weak_ptr<Guarded<CaptureRecords>> records) : records_(std::move(records)) {}
  std::weak_ptr<Guarded<CaptureRecords>> records_;
};

// A registered running upload; its entry is removed with it, while the map
// still holds this registration's progress.
class InFlightUpload {
 public:
  InFlightUpload(InFlightUpload&& other) noexcept = default;
  InFlightUpload& operator=(InFlightUpload&&) = delete;
  InFlightUpload(const InFlightUpload&) = delete;
  InFlightUpload& operator=(const InFlightUpload&) = delete;
  ~InFlightUpload();

 private:
  friend class CaptureStore;
  InFlightUpload(std::shared_ptr<Guarded<InFlightUploads>> map, std::string id,
                 std::shared_ptr<UploadProgress> progress)
      : map_(std::move(map)), id_(std::move(id)), progress_(std::move(progress)) {}
  std::shared_ptr<Guarded<InFlightUploads>> map_;
  std::string id_;
  std::shared_ptr<UploadProgress> progress_;
};

enum class UploadRegistrationError : std::uint8_t { already_in_flight, unavailable };

// Steps of the store's file work that tests make fail; empty members are
// the program's own.
struct CaptureFileSeams {
  // Every manifest.json write of the store and of its running writer.
  AtomicWriteSeams manifest_writes;
  // While it answers true, the digest of a recording's audio fails as a
  // read error would.
  std::function<bool()> fail_audio_digest;
};

struct CaptureStoreTestAccess;

class CaptureStore {
 public:
  // `captures_dir` is the canonical captures folder; `records` what recovery
  // collected; `recorder_lock` the open, locked captures/recorder.lock,
  // released when the store goes; `seams` the file steps of its writes and
  // digests.
  CaptureStore(std::filesystem::path captures_dir, CaptureRecords records, UniqueFd recorder_lock,
               CaptureFileSeams seams = {});
  CaptureStore(const CaptureStore&) = delete;
  CaptureStore& operator=(const CaptureStore&) = delete;

  const std::filesystem::path& captures_dir() const noexcept { return captures_dir_; }
  // What every manifest write of the store hands the atomic writer.
  const AtomicWriteSeams& manifest_writes() const noexcept { return seams_.manifest_writes; }
  // The SHA-256 of a recording's audio file (sha256_file_hex).
  Result<std::string> digest_audio(const std::filesystem::path& audio) const;

  // The operation lock, held by the returned guard.
  using Operation = Guarded<std::monostate>::Guard;
  Result<Operation> begin_operation();

  // A copy of the record under `id`, or none.
  Result<std::optional<CaptureManifest>> load(std::string_view id);

  // Runs `read` (const CaptureRecords&) -> Result<...> under the records
  // lock.
  template <class Read>
  std::invoke_result_t<Read&, const CaptureRecords&> read_records(Read&& read) {
    auto held = records_->lock();
    if (!held) return storage_failure();
    return read(std::as_const(**held));
  }

  // Runs `edit` (RecordsEdit&) -> Result<...> under the records lock: a
  // check and a change (a manifest write included) that nothing can come
  // between.
  template <class Edit>
  std::invoke_result_t<Edit&, RecordsEdit&> update_records(Edit&& edit) {
    auto held = records_->lock();
    if (!held) return storage_failure();
    RecordsEdit view(**held);
    return edit(view);
  }

  // The records as a running writer holds them.
  WeakCaptureRecords weak_records() const { return WeakCaptureRecords(records_); }

  // Puts `active` into the slot, in place of anything there; it is taken
  // (moved from) only on success.
  Result<void> install_writer(ActiveCapture& active);
  // True when the slot holds an entry.
  Result<bool> has_writer();
  // The running writer's view, or none when the slot is empty.
  Result<std::optional<RunningWriter>> running_writer();
  // Takes the writer of `id` and `owner` out of the slot and empties it;
  // none when the slot is empty or holds another recording's writer.
  Result<std::optional<WriterHandle>> take_writer(const CaptureOwner& owner, std::string_view id);
  // Takes whatever the slot holds and empties it.
  Result<std::optional<ActiveCapture>> take_any_writer();
  // Takes the writer out of the slot's entry when it has finished, leaving
  // the entry (so the recording still counts as active) until
  // release_slot; none when the slot is empty or its writer still runs.
  Result<std::optional<ActiveCapture>> take_finished_writer();
  // Empties the slot (skipped when its lock is poisoned).
  void release_slot() noexcept;

  // The device each recording's writer was started with.
  Result<void> remember_device(const std::string& id, std::string device_id);
  Result<std::optional<std::string>> started_device(const std::string& id);
  Result<void> forget_device(const std::string& id);

  // One recording at a time is optimized: true when this call took the
  // turn, which end_compression gives back.
  bool begin_compression() noexcept;
  void end_compression() noexcept;
  bool compression_busy() const noexcept;

  // Registers a running upload of `id` for `owner`; refused when one is in
  // flight already. The entry goes with the returned object.
  std::expected<InFlightUpload, UploadRegistrationError> register_upload(const std::string& id, CaptureOwner owner,
                                                                         std::shared_ptr<UploadProgress> progress);
  // The progress of `owner`'s running upload of `id`, or none (also when the
  // map's lock is poisoned). A poisoned progress lock counts 0 bytes.
  std::optional<UploadTransfer> upload_transfer(std::string_view id, const CaptureOwner& owner);

  // The summary texts of the last listing, taken out for a listing and put
  // back with its texts (list_capture_summary_texts).
  SummaryCache take_summary_texts();
  void keep_summary_texts(SummaryCache texts);

 private:
  friend struct CaptureStoreTestAccess;  // tests hold and poison the locks

  // Guards no data; held across a whole check-then-change sequence.
  Guarded<std::monostate> operation_lock_;
  ActiveCaptureSlot slot_;
  // Shared so that a running writer can hold it weakly.
  std::shared_ptr<Guarded<CaptureRecords>> records_;
  // Held also by each registered upload, which removes its entry.
  std::shared_ptr<Guarded<InFlightUploads>> in_flight_uploads_;
  // Recording id to the device id its writer was started with; in memory
  // only.
  Guarded<std::map<std::string, std::string>> started_device_ids_;
  std::atomic<bool> compression_busy_{false};
  Guarded<SummaryCache> summary_texts_;
  std::filesystem::path captures_dir_;
  CaptureFileSeams seams_;
  // Last, so it is released first when the store goes.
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

// The operation lock, with a writer that ended by itself settled first:
// how most check-and-change sequences begin.
Result<CaptureStore::Operation> begin_reconciled_operation(CaptureStore& store);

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
