// The store's own state: every member that takes one of its locks.

#include "capture/store/capture_store.hpp"

#include <algorithm>
#include <utility>

#include "base/errors.hpp"

namespace lumivare::capture {
namespace {

// What recovery read counts as stored, like every later save.
CaptureRecords stamped(CaptureRecords records) {
  // Runs from the constructor's initializer list, before the map is wrapped in its Guarded, so the
  // loop needs no lock.
  for (auto& [id, record] : records) record.revision.stamp();
  return records;
}

}  // namespace

const CaptureManifest* RecordsEdit::find(std::string_view id) const {
  // The pointer leads into the map itself, so it is good only inside the edit callback, while the
  // records lock is held, and only until that record is erased.
  const auto found = records_.find(std::string(id));
  return found == records_.end() ? nullptr : &found->second;
}

CaptureManifest& RecordsEdit::put(CaptureManifest record) {
  // The id is copied out first because the next line moves the whole record, its own id included,
  // into the map.
  std::string id = record.id;
  auto [stored, added] = records_.insert_or_assign(std::move(id), std::move(record));
  (void)added;
  // The stamp goes on the stored record, after the insertion, so a revision the caller's copy
  // brought along never survives a put.
  stored->second.revision.stamp();
  return stored->second;
}

// An id that is not in the map is no error; nothing is removed.
void RecordsEdit::erase(std::string_view id) { records_.erase(std::string(id)); }

InFlightUpload::~InFlightUpload() {
  // A moved-from registration has a null map_ and stops here. Besides keeping the entry for the
  // new holder, this avoids a second lock: register_upload destroys its moved-from temporary while
  // it still holds the map's lock.
  if (!map_) return;
  if (auto uploads = map_->lock()) {
    const auto found = (**uploads).find(id_);
    // The progress pointer identifies the registration. An entry under the same id with another
    // progress object belongs to a different upload and stays.
    if (found != (**uploads).end() && found->second.progress == progress_) (**uploads).erase(found);
  }
}

CaptureStore::CaptureStore(std::filesystem::path captures_dir, CaptureRecords records, UniqueFd recorder_lock,
                           CaptureFileSeams seams)
    : records_(std::make_shared<Guarded<CaptureRecords>>(stamped(std::move(records)))),
      in_flight_uploads_(std::make_shared<Guarded<InFlightUploads>>()),
      captures_dir_(std::move(captures_dir)),
      seams_(std::move(seams)),
      recorder_lock_(std::move(recorder_lock)) {}

Result<std::string> CaptureStore::digest_audio(const std::filesystem::path& audio) const {
  if (seams_.fail_audio_digest && seams_.fail_audio_digest()) return storage_failure();
  return sha256_file_hex(audio);
}

Result<CaptureStore::Operation> CaptureStore::begin_operation() {
  auto operation = operation_lock_.lock();
  if (!operation) return storage_failure();
  // The guard moves out to the caller, so the lock stays held until the caller drops the returned
  // Operation.
  return std::move(*operation);
}

Result<std::optional<CaptureManifest>> CaptureStore::load(std::string_view id) {
  return read_records([id](const CaptureRecords& records) -> Result<std::optional<CaptureManifest>> {
    const auto found = records.find(std::string(id));
    // A missing id is a success holding an empty optional; an error from here means the records
    // lock could not be had.
    if (found == records.end()) return std::nullopt;
    return found->second;
  });
}

Result<void> CaptureStore::install_writer(ActiveCapture& active) {
  auto slot = slot_.lock();
  if (!slot) return storage_failure();
  **slot = std::move(active);
  return {};
}

Result<bool> CaptureStore::has_writer() {
  auto slot = slot_.lock();
  if (!slot) return storage_failure();
  // An entry whose writer take_finished_writer already took still counts, so this stays true until
  // release_slot.
  return slot->get().has_value();
}

Result<std::optional<RunningWriter>> CaptureStore::running_writer() {
  auto slot = slot_.lock();
  if (!slot) return storage_failure();
  const std::optional<ActiveCapture>& active = **slot;
  if (!active) return std::optional<RunningWriter>();
  return RunningWriter{active->id, active->owner, active->writer.snapshot(), active->writer.finished(),
                       active->writer.liveSlot};
}

Result<std::optional<WriterHandle>> CaptureStore::take_writer(const CaptureOwner& owner, std::string_view id) {
  auto slot = slot_.lock();
  if (!slot) return storage_failure();
  std::optional<ActiveCapture>& held = **slot;
  // A wrong id or owner gets the same answer as an empty slot, and the writer there keeps running.
  if (!held || held->id != id || !capture_owner_eq(held->owner, owner)) return std::optional<WriterHandle>();
  // The handle must leave the entry before the reset destroys it; the caller can then stop and
  // join the writer without the slot lock.
  WriterHandle writer = std::move(held->writer);
  held.reset();
  return std::optional<WriterHandle>(std::move(writer));
}

Result<std::optional<ActiveCapture>> CaptureStore::take_any_writer() {
  auto slot = slot_.lock();
  if (!slot) return storage_failure();
  return std::exchange(**slot, std::nullopt);
}

Result<std::optional<ActiveCapture>> CaptureStore::take_finished_writer() {
  auto slot = slot_.lock();
  if (!slot) return storage_failure();
  std::optional<ActiveCapture>& held = **slot;
  if (!held || !held->writer.finished()) return std::optional<ActiveCapture>();
  // Only the writer is moved; id and owner are copied, because the entry left in the slot must
  // keep naming its recording while the caller settles it.
  return std::optional<ActiveCapture>(ActiveCapture{held->id, held->owner, std::move(held->writer)});
}

void CaptureStore::release_slot() noexcept {
  if (auto slot = slot_.lock()) slot->get().reset();
}

Result<void> CaptureStore::remember_device(const std::string& id, std::string device_id) {
  auto devices = started_device_ids_.lock();
  if (!devices) return storage_failure();
  (**devices).insert_or_assign(id, std::move(device_id));
  return {};
}

Result<std::optional<std::string>> CaptureStore::started_device(const std::string& id) {
  auto devices = started_device_ids_.lock();
  if (!devices) return storage_failure();
  const auto known = (**devices).find(id);
  if (known == (**devices).end()) return std::optional<std::string>();
  return std::optional<std::string>(known->second);
}

Result<void> CaptureStore::forget_device(const std::string& id) {
  auto devices = started_device_ids_.lock();
  if (!devices) return storage_failure();
  (**devices).erase(id);
  return {};
}

bool CaptureStore::begin_compression() noexcept {
  bool expected = false;
  // The swap from false to true is one atomic step, so of two simultaneous callers one gets true
  // and the other false.
  return compression_busy_.compare_exchange_strong(expected, true, std::memory_order_acq_rel);
}

// The store is unconditional: a caller whose begin_compression returned false must not call this,
// or it would give away another caller's turn.
void CaptureStore::end_compression() noexcept { compression_busy_.store(false, std::memory_order_release); }

// The answer can be outdated as soon as it is returned; only begin_compression claims the turn.
bool CaptureStore::compression_busy() const noexcept { return compression_busy_.load(); }

std::expected<InFlightUpload, UploadRegistrationError> CaptureStore::register_upload(
    const std::string& id, CaptureOwner owner, std::shared_ptr<UploadProgress> progress) {
  auto uploads = in_flight_uploads_->lock();
  if (!uploads) return std::unexpected(UploadRegistrationError::unavailable);
  // The check and the insertion below share one hold of the lock, so two calls for the same id
  // cannot both register. The owner plays no part in the refusal.
  if ((**uploads).contains(id)) return std::unexpected(UploadRegistrationError::already_in_flight);
  (**uploads)[id] = UploadProgressEntry{std::move(owner), progress};
  // The entry and the returned object share one progress object, which is what the destructor
  // compares before it erases.
  return InFlightUpload(in_flight_uploads_, id, std::move(progress));
}

std::optional<UploadTransfer> CaptureStore::upload_transfer(std::string_view id, const CaptureOwner& owner) {
  auto uploads = in_flight_uploads_->lock();
  if (!uploads) return std::nullopt;
  const auto found = (**uploads).find(std::string(id));
  if (found == (**uploads).end()) return std::nullopt;
  const UploadProgressEntry& entry = found->second;
  if (!entry.progress || !capture_owner_eq(entry.owner, owner)) return std::nullopt;
  std::uint64_t sent = 0;
  // This lock is taken inside the map's lock, following the store's lock order; code holding the
  // counters must not reach for the map.
  if (auto counters = entry.progress->counters.lock()) sent = (**counters).bytesSent;
  // The upload only ever stores 0, 1 or 2.
  const std::uint8_t stage = std::min<std::uint8_t>(entry.progress->stage.load(std::memory_order_relaxed),
                                                    static_cast<std::uint8_t>(UploadStage::confirming));
  // The clamp keeps the cast within the enum: a stored 1 stays sending, while a 7 would become 2,
  // confirming. Stage and byte count are read separately, so they may come from slightly different
  // moments.
  return UploadTransfer{static_cast<UploadStage>(stage), sent};
}

SummaryCache CaptureStore::take_summary_texts() {
  auto cache = summary_texts_.lock();
  // A poisoned lock yields an empty cache instead of an error.
  if (!cache) return {};
  return std::move(**cache);
}

void CaptureStore::keep_summary_texts(SummaryCache texts) {
  // The whole cache is replaced, not merged, so when two listings overlap the texts put back last
  // are the ones kept.
  if (auto cache = summary_texts_.lock()) **cache = std::move(texts);
}

}  // namespace lumivare::capture
