#include "capture/store/active_capture.hpp"

#include <optional>
#include <utility>

#include "base/errors.hpp"
#include "base/pass_on.hpp"
#include "capture/store/capture_files.hpp"
#include "capture/store/wav_header.hpp"

namespace lumivare::capture {
namespace {

// Stops a writer taken out of the slot and folds its final counters into
// the record; a writer that cannot be stopped cleanly leaves the repaired
// file's counters and the stop-failure sentence. When the folder is gone
// the writer is still stopped and the record marked "interrupted" with the
// failure, so it neither stays "recording" without a writer nor blocks
// every later start.
Result<void> stop_taken_writer(CaptureStore& store, CaptureManifest& record, WriterHandle writer) {
  auto folder = resolve_capture_dir(store, record.id);
  if (!folder) {
    interrupt_without_folder(store, record, stop_audio_writer(std::move(writer)), folder.error().message);
    return pass_on(folder);
  }
  if (auto final_counters = stop_audio_writer(std::move(writer))) {
    apply_writer_status(record, *final_counters);
    return {};
  }
  if (auto repaired = repair_wav_header(*folder / "audio.wav", record.sampleRate)) {
    apply_writer_status(record, *repaired);
  }
  record.error = std::string(kWriterStopFailedMessage);
  return {};
}

// Saves a settled record; a failed save leaves it "interrupted" with the
// failure's message.
Result<CaptureManifest> save_settled(CaptureStore& store, CaptureManifest record) {
  auto saved = save_capture(store, record);
  if (!saved) mark_capture_interrupted(store, std::move(record), saved.error().message);
  return saved;
}

}  // namespace

bool has_active_capture(CaptureStore& store) noexcept {
  if (auto writer = store.has_writer(); !writer || *writer) return true;
  auto open = store.read_records([](const CaptureRecords& records) -> Result<bool> {
    for (const auto& [id, record] : records) {
      if (is_open_state(record.state)) return true;
    }
    return false;
  });
  return !open || *open;
}

Result<std::optional<CaptureRef>> find_active_capture(CaptureStore& store) {
  auto writer = store.running_writer();
  if (!writer) return pass_on(writer);
  if (*writer) return CaptureRef{(*writer)->owner, (*writer)->id};
  return store.read_records([](const CaptureRecords& records) -> Result<std::optional<CaptureRef>> {
    for (const auto& [id, record] : records) {
      if (is_open_state(record.state)) return CaptureRef{record.owner, id};
    }
    return std::optional<CaptureRef>();
  });
}

std::vector<CaptureRef> collect_active_recordings(RecordsEdit& records) {
  std::vector<CaptureRef> active;
  for (const auto& [id, record] : records.records()) {
    if (!is_open_state(record.state)) continue;
    active.push_back(CaptureRef{record.owner, id});
  }
  // Put back as changed records, so the new state has a new revision and
  // nothing derived from the old one (a listing's text) is taken for it.
  for (const CaptureRef& capture : active) {
    CaptureManifest interrupted = *records.find(capture.id);
    interrupted.state = CaptureState::interrupted;
    (void)records.put(std::move(interrupted));
  }
  return active;
}

Result<CaptureManifest> stop_or_pause_capture(CaptureStore& store, const CaptureOwner& owner, std::string_view id,
                                              CaptureAction mode) {
  auto found = find_owned_capture(store, owner, id);
  if (!found) return found;
  CaptureManifest record = std::move(*found);
  if (auto allowed = require_capture_state(mode, record.state); !allowed) {
    return pass_on(allowed);
  }
  const bool stopping = mode == CaptureAction::stop;
  // A "recording" record must have its writer here. A stop also takes the
  // writer of a record that is no longer "recording": a writer that stopped
  // by itself saves "interrupted" before its shutdown has drained the last
  // audio into audio.wav, so it is joined before the file is checked and
  // digested, and the record is settled once, from the finished file.
  if (record.state == CaptureState::recording || stopping) {
    auto writer = store.take_writer(owner, id);
    if (!writer) return pass_on(writer);
    if (!*writer && record.state == CaptureState::recording) return fail(errors::capture_state_changed);
    if (*writer) {
      if (auto stopped = stop_taken_writer(store, record, std::move(**writer)); !stopped) {
        return pass_on(stopped);
      }
    }
  }

  record.state = settled_state(mode, record.error.has_value());
  // A clean pause keeps the audio as the writer left it; everything else is
  // checked and digested, so a later resume, export or upload starts from
  // a sound file.
  if (!stopping && !record.error) return save_settled(store, std::move(record));

  auto folder = resolve_capture_dir(store, record.id);
  if (!folder) return pass_on(folder);
  const std::filesystem::path audio = *folder / "audio.wav";
  auto repaired = repair_wav_header(audio, record.sampleRate);
  if (!repaired) {
    if (stopping) {
      record.state = CaptureState::failed_local;
      record.error = std::string(kUnrecoverableAudioMessage);
    }
    return save_settled(store, std::move(record));
  }
  apply_writer_status(record, *repaired);
  if (stopping) {
    record.state = CaptureState::saved_local;
    record.error.reset();
  }
  auto digest = store.digest_audio(audio);
  record.mediaSha256 = digest ? std::optional<std::string>(std::move(*digest)) : std::nullopt;
  if (!digest && stopping) {
    // Without a digest the audio could be neither exported, played, optimized
    // nor stopped again as "saved_local": keep it open to another stop.
    record.state = CaptureState::interrupted;
    record.error = std::string(errors::capture_storage_unavailable.message);
    if (auto saved = save_settled(store, std::move(record)); !saved) return saved;
    return storage_failure();
  }
  return save_settled(store, std::move(record));
}

Result<CaptureManifest> stop_or_pause_capture_locked(CaptureStore& store, const CaptureOwner& owner,
                                                     std::string_view id, CaptureAction mode) {
  auto operation = begin_reconciled_operation(store);
  if (!operation) return pass_on(operation);
  return stop_or_pause_capture(store, owner, id, mode);
}

Result<void> interrupt_active_recordings(CaptureStore& store) {
  auto operation = store.begin_operation();
  if (!operation) return pass_on(operation);

  auto running = store.take_any_writer();
  if (!running) return pass_on(running);

  // The writer is joined without the records lock: its last progress save
  // takes that lock.
  std::optional<CaptureRef> writer_record;
  if (*running) {
    const ActiveCapture& active = **running;
    Result<WriterSnapshot> final_counters = stop_audio_writer(std::move((*running)->writer));
    auto settled = store.update_records([&](RecordsEdit& records) -> Result<bool> {
      const CaptureManifest* found = records.find(active.id);
      if (found == nullptr || !capture_owner_eq(found->owner, active.owner)) return false;
      CaptureManifest interrupted = *found;
      if (final_counters) apply_writer_status(interrupted, *final_counters);
      interrupted.state = CaptureState::interrupted;
      (void)records.put(std::move(interrupted));
      return true;
    });
    if (!settled) return pass_on(settled);
    if (*settled) writer_record = CaptureRef{active.owner, active.id};
  }

  auto collected = store.update_records(
      [](RecordsEdit& records) -> Result<std::vector<CaptureRef>> { return collect_active_recordings(records); });
  if (!collected) return pass_on(collected);
  std::vector<CaptureRef> to_settle = std::move(*collected);
  if (writer_record) to_settle.push_back(std::move(*writer_record));

  Result<void> first_failure;
  for (const CaptureRef& capture : to_settle) {
    auto settled = stop_or_pause_capture(store, capture.owner, capture.id, CaptureAction::stop);
    if (!settled && first_failure) first_failure = pass_on(settled);
  }
  return first_failure;
}

}  // namespace lumivare::capture
