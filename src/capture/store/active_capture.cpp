#include "capture/store/active_capture.hpp"

#include <optional>
#include <utility>

#include "base/errors.hpp"
#include "capture/store/capture_files.hpp"
#include "capture/store/wav_header.hpp"

namespace lumivare::capture {
namespace {

bool is_active_state(std::string_view word) noexcept {
  return word == state::starting || word == state::recording || word == state::paused;
}

bool can_be_stopped(std::string_view word) noexcept { return is_active_state(word) || word == state::interrupted; }

// `take` locks a Guarded and gives a guard, or nothing when the lock is
// poisoned or (for the non-waiting form) held by someone else: either
// counts as an active recording.
template <class Take>
bool scan_for_active_capture(CaptureStore& store, Take take) noexcept {
  {
    auto slot = take(store.active_capture);
    if (!slot) return true;
    if (slot->get().has_value()) return true;
  }
  auto records = take(*store.records);
  if (!records) return true;
  for (const auto& [id, record] : records->get()) {
    if (is_active_state(record.state)) return true;
  }
  return false;
}

}  // namespace

bool has_active_capture(CaptureStore& store) noexcept {
  return scan_for_active_capture(store, [](auto& guarded) { return guarded.lock(); });
}

bool has_active_capture_without_waiting(CaptureStore& store) noexcept {
  return scan_for_active_capture(store, [](auto& guarded) { return guarded.try_lock(); });
}

std::vector<CaptureRef> collect_active_recordings(CaptureRecords& records) {
  std::vector<CaptureRef> active;
  for (auto& [id, record] : records) {
    if (!is_active_state(record.state)) continue;
    record.state = std::string(state::interrupted);
    active.push_back(CaptureRef{record.owner, id});
  }
  return active;
}

Result<CaptureManifest> settle_capture_from_wav(CaptureStore& store, const CaptureOwner& owner, std::string_view id) {
  auto found = find_owned_capture(store, owner, id);
  if (!found) return found;
  CaptureManifest record = std::move(*found);
  if (!can_be_stopped(record.state)) return fail(errors::capture_state_changed);

  auto folder = resolve_capture_dir(store, record.id);
  if (!folder) return std::unexpected(std::move(folder.error()));
  const std::filesystem::path audio = *folder / "audio.wav";

  // A repaired header and a digest together mean the audio can be read
  // back; either failure leaves an entry the user has to look at.
  auto repaired = repair_wav_header(audio, record.sampleRate);
  auto digest = repaired ? sha256_file_hex(audio) : Result<std::string>(fail(errors::capture_storage_unavailable));
  if (repaired && digest) {
    apply_writer_status(record, *repaired);
    record.state = std::string(state::saved_local);
    record.error.reset();
    record.mediaSha256 = std::move(*digest);
  } else {
    record.state = std::string(state::failed_local);
    record.error = std::string(kUnrecoverableAudioMessage);
  }

  auto saved = save_capture(store, record);
  if (saved) return saved;
  mark_capture_interrupted(store, std::move(record), saved.error().message);
  return saved;
}

Result<void> interrupt_active_recordings(CaptureStore& store) {
  const auto storage_failure = [] { return fail(errors::capture_storage_unavailable); };
  auto operation = store.operation_lock.lock();
  if (!operation) return storage_failure();

  std::optional<ActiveCapture> running;
  {
    auto slot = store.active_capture.lock();
    if (!slot) return storage_failure();
    running = std::move(slot->get());
    slot->get().reset();
  }

  // The writer is joined without the records lock: its last progress save
  // takes that lock.
  std::optional<CaptureRef> writer_record;
  if (running) {
    Result<WriterSnapshot> final_counters = stop_audio_writer(std::move(running->writer));
    auto records = store.records->lock();
    if (!records) return storage_failure();
    const auto found = records->get().find(running->id);
    if (found != records->get().end() && capture_owner_eq(found->second.owner, running->owner)) {
      if (final_counters) apply_writer_status(found->second, *final_counters);
      found->second.state = std::string(state::interrupted);
      writer_record = CaptureRef{running->owner, running->id};
    }
  }

  std::vector<CaptureRef> to_settle;
  {
    auto records = store.records->lock();
    if (!records) return storage_failure();
    to_settle = collect_active_recordings(records->get());
  }
  if (writer_record) to_settle.push_back(std::move(*writer_record));

  Result<void> first_failure;
  for (const CaptureRef& capture : to_settle) {
    auto settled = settle_capture_from_wav(store, capture.owner, capture.id);
    if (!settled && first_failure) first_failure = std::unexpected(std::move(settled.error()));
  }
  return first_failure;
}

}  // namespace lumivare::capture
