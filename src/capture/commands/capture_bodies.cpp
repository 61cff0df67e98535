#include "capture/commands/capture_bodies.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "base/crypto.hpp"
#include "base/errors.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "capture/commands/capture_writer_steps.hpp"
#include "capture/store/active_capture.hpp"
#include "capture/store/capture_files.hpp"
#include "capture/store/capture_owner.hpp"
#include "capture/store/capture_progress.hpp"
#include "capture/store/capture_states.hpp"

namespace lumivare::capture {
namespace {

// The operation lock, and a writer that ended by itself settled first.
Result<Guarded<std::monostate>::Guard> begin_store_operation(CaptureStore& store) {
  auto operation = store.operation_lock.lock();
  if (!operation) return storage_failure();
  if (auto reconciled = reconcile_active_capture(store); !reconciled) {
    return std::unexpected(std::move(reconciled.error()));
  }
  return std::move(*operation);
}

CaptureManifest new_capture_record(std::string id, const StartJob& job) {
  CaptureManifest record;
  record.version = 1;
  record.id = std::move(id);
  record.owner = job.owner;
  record.title = job.title;
  record.state = CaptureState::starting;
  record.createdAt = now_rfc3339();
  record.updatedAt = record.createdAt;
  record.channels = 1;
  record.deviceName = "Microphone";
  record.liveRequested = job.liveTranscript;
  return record;
}

// The new recording's folder: one new directory (an existing entry of the
// same name fails), then made private.
Result<void> create_capture_dir(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0777) != 0) return storage_failure();
  return ensure_private_directory(folder);
}

bool has_other_active_capture(const CaptureRecords& records, std::string_view id) {
  for (const auto& [other_id, record] : records) {
    if (other_id != id && is_open_state(record.state)) return true;
  }
  return false;
}

}  // namespace

Result<CaptureManifest> start_capture_blocking(CaptureStore& store, StartJob job, const AudioWriterOptions& writer) {
  if (!job.liveTranscript) job.liveSender.reset();
  auto operation = begin_store_operation(store);
  if (!operation) return std::unexpected(std::move(operation.error()));
  if (auto valid = validate_capture_owner(job.owner); !valid) return std::unexpected(std::move(valid.error()));
  if (has_active_capture(store)) return fail(errors::capture_already_active);
  {
    auto records = store.records->lock();
    if (!records) return storage_failure();
    if ((**records).size() >= kMaxCaptureRecords) return fail(errors::capture_limit_reached_start);
  }
  if (auto space = check_free_space_to_record(store, writer, errors::capture_low_disk_space_start); !space) {
    return std::unexpected(std::move(space.error()));
  }

  auto id = uuid_v4();
  if (!id) return storage_failure();
  if (auto created = create_capture_dir(store.captures_dir() / *id); !created) {
    return std::unexpected(std::move(created.error()));
  }
  auto saved = save_capture(store, new_capture_record(*id, job));
  if (!saved) return saved;
  CaptureManifest record = std::move(*saved);

  auto started = start_audio_writer(store, record, job.deviceId, std::nullopt, std::move(job.liveSender), writer);
  if (!started) {
    mark_capture_interrupted(store, std::move(record), started.error().message);
    return std::unexpected(std::move(started.error()));
  }
  WriterHandle handle = std::move(*started);
  record.deviceName = handle.deviceName;
  record.sampleRate = handle.sampleRate;
  record.state = CaptureState::recording;
  auto recording = save_capture(store, record);
  if (!recording) {
    abandon_started_writer(store, std::move(record), std::move(handle), recording.error().message);
    return std::unexpected(std::move(recording.error()));
  }
  record = std::move(*recording);

  bool remembered = false;
  {
    auto devices = store.started_device_ids.lock();
    if (devices) {
      (**devices).insert_or_assign(record.id, handle.deviceId);
      remembered = true;
    }
  }
  if (!remembered) {
    abandon_started_writer(store, record, std::move(handle), errors::capture_storage_unavailable.message);
    return storage_failure();
  }
  if (auto installed = install_active_writer(store, record, job.owner, std::move(handle)); !installed) {
    return std::unexpected(std::move(installed.error()));
  }
  return record;
}

Result<CaptureManifest> resume_capture_blocking(CaptureStore& store, ResumeJob job, const AudioWriterOptions& writer) {
  if (!job.liveRequested) job.liveSender.reset();
  auto operation = begin_store_operation(store);
  if (!operation) return std::unexpected(std::move(operation.error()));
  auto found = find_owned_capture(store, job.owner, job.id);
  if (!found) return found;
  CaptureManifest record = std::move(*found);
  if (auto allowed = require_capture_state(CaptureAction::resume, record.state); !allowed) {
    return std::unexpected(std::move(allowed.error()));
  }
  {
    auto slot = store.active_capture.lock();
    if (!slot) return storage_failure();
    if ((**slot).has_value()) return fail(errors::capture_state_changed);
  }
  {
    auto records = store.records->lock();
    if (!records) return storage_failure();
    if (has_other_active_capture(**records, job.id)) return fail(errors::capture_state_changed);
  }
  if (auto space = check_free_space_to_record(store, writer, errors::capture_low_disk_space_resume); !space) {
    return std::unexpected(std::move(space.error()));
  }
  std::optional<std::string> device_id;
  {
    auto devices = store.started_device_ids.lock();
    if (!devices) return storage_failure();
    if (const auto known = (**devices).find(job.id); known != (**devices).end()) device_id = known->second;
  }
  if (record.durationMs > kMaxResumeDurationMs || record.sizeBytes > kMaxResumeSizeBytes) {
    return fail(errors::capture_limit_reached_resume);
  }

  const CaptureManifest previous = record;
  record.state = CaptureState::starting;
  auto starting = save_capture(store, record);
  if (!starting) return starting;
  record = std::move(*starting);

  const std::optional<std::uint32_t> rate =
      record.sampleRate != 0 ? std::optional<std::uint32_t>(record.sampleRate) : std::nullopt;
  auto started = start_audio_writer(store, record, std::move(device_id), rate, std::move(job.liveSender), writer);
  if (!started) {
    if (auto restored = save_capture(store, previous); !restored) {
      mark_capture_interrupted(store, previous, restored.error().message);
    }
    return std::unexpected(std::move(started.error()));
  }
  WriterHandle handle = std::move(*started);
  record.state = CaptureState::recording;
  record.sampleRate = handle.sampleRate;
  record.deviceName = handle.deviceName;
  record.error.reset();
  auto recording = save_capture(store, record);
  if (!recording) {
    abandon_started_writer(store, std::move(record), std::move(handle), recording.error().message);
    return std::unexpected(std::move(recording.error()));
  }
  record = std::move(*recording);
  if (auto installed = install_active_writer(store, record, job.owner, std::move(handle)); !installed) {
    return std::unexpected(std::move(installed.error()));
  }
  return record;
}

Result<CaptureManifest> add_marker_blocking(CaptureStore& store, const CaptureOwner& owner, const std::string& id,
                                            const std::optional<std::string>& label) {
  auto operation = begin_store_operation(store);
  if (!operation) return std::unexpected(std::move(operation.error()));
  auto found = find_owned_capture(store, owner, id);
  if (!found) return found;
  CaptureManifest record = std::move(*found);
  if (auto allowed = require_capture_state(CaptureAction::marker, record.state); !allowed) {
    return std::unexpected(std::move(allowed.error()));
  }
  if (record.markers.size() >= kMaxCaptureMarkers) return fail(errors::capture_marker_limit);
  std::optional<std::string> trimmed;
  if (label) {
    const std::string_view text = trim_unicode_whitespace(*label);
    if (utf16_length(text) > kMaxMarkerLabelUnits) return fail(errors::capture_marker_label_too_long);
    if (!text.empty()) trimmed = std::string(text);
  }
  {
    auto slot = store.active_capture.lock();
    if (!slot) return storage_failure();
    if (const std::optional<ActiveCapture>& active = **slot; active && active->id == id) {
      apply_writer_status(record, active->writer.snapshot());
    }
  }
  auto marker_id = uuid_v4();
  if (!marker_id) return storage_failure();
  record.markers.push_back(
      CaptureMarker{std::move(*marker_id), record.durationMs, std::move(trimmed), now_rfc3339(), false});
  return save_capture(store, std::move(record));
}

Result<CaptureStatusListing> capture_status_blocking(CaptureStore& store, const CaptureOwner& owner) {
  auto first = list_capture_summary_texts(store, owner);
  if (!first) return std::unexpected(std::move(first.error()));
  CaptureStatusListing listing;
  const auto newest = [&](auto matches) {
    for (const SummaryText& summary : *first) {
      if (matches(summary.record->state)) {
        listing.active = summary;
        return;
      }
    }
  };
  newest([](const RecordState& state) { return is_open_state(state); });
  if (!listing.active) newest([](const RecordState& state) { return state == CaptureState::interrupted; });
  auto second = list_capture_summary_texts(store, owner);
  if (!second) return std::unexpected(std::move(second.error()));
  listing.captures = std::move(*second);
  return listing;
}

}  // namespace lumivare::capture
