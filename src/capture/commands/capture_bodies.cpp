/*
 * Blocking bodies for starting and resuming a recording, adding a marker and reading the status.
 * Start and resume follow one path: reconcile the store under its operation lock, check the
 * preconditions, save the record as starting, start the writer, save the record as recording, then
 * install the writer as the active one. Because the record is saved before the writer starts, a
 * later failure has a record to mark or put back. Markers take the running writer's snapshot into
 * account, while status works from listings alone.
 */
#include "capture/commands/capture_bodies.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "base/crypto.hpp"
#include "base/errors.hpp"
#include "base/pass_on.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "capture/commands/capture_writer_steps.hpp"
#include "capture/store/active_capture.hpp"
#include "capture/store/capture_files.hpp"
#include "capture/store/capture_listing.hpp"
#include "capture/store/capture_owner.hpp"
#include "capture/store/capture_states.hpp"

namespace lumivare::capture {
namespace {

// The sample rate is left unset and the device name is a placeholder until the writer has started
// and its handle supplies both.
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
  auto operation = begin_reconciled_operation(store);
  if (!operation) return pass_on(operation);
  if (auto valid = validate_capture_owner(job.owner); !valid) return pass_on(valid);
  if (has_active_capture(store)) return fail(errors::capture_already_active);
  // The count covers the whole record map, with no owner filter. A count equal to the limit is
  // already refused, so the new record can at most fill the last place.
  auto full = store.read_records(
      [](const CaptureRecords& records) -> Result<bool> { return records.size() >= kMaxCaptureRecords; });
  if (!full) return pass_on(full);
  if (*full) return fail(errors::capture_limit_reached_start);
  if (auto space = check_free_space_to_record(store, writer, errors::capture_low_disk_space_start); !space) {
    return pass_on(space);
  }

  auto id = uuid_v4();
  if (!id) return storage_failure();
  if (auto created = create_capture_dir(store.captures_dir() / *id); !created) {
    return pass_on(created);
  }
  // Saved before the writer starts, so that a failed start has a record to mark interrupted with
  // the error's message.
  auto saved = save_capture(store, new_capture_record(*id, job));
  if (!saved) return saved;
  CaptureManifest record = std::move(*saved);

  auto started = start_audio_writer(store, record, job.deviceId, std::nullopt, std::move(job.liveSender), writer);
  if (!started) {
    mark_capture_interrupted(store, std::move(record), started.error().message);
    return pass_on(started);
  }
  WriterHandle handle = std::move(*started);
  record.deviceName = handle.deviceName;
  record.sampleRate = handle.sampleRate;
  record.state = CaptureState::recording;
  // The record is not moved into the save, because the failure branch still needs it to give up
  // the writer that is already running.
  auto recording = save_capture(store, record);
  if (!recording) {
    abandon_started_writer(store, std::move(record), std::move(handle), recording.error().message);
    return pass_on(recording);
  }
  record = std::move(*recording);

  // A later resume reads this id back through `started_device` to ask for the same device, so a
  // start that cannot keep it is given up.
  if (!store.remember_device(record.id, handle.deviceId)) {
    abandon_started_writer(store, record, std::move(handle), errors::capture_storage_unavailable.message);
    return storage_failure();
  }
  if (auto installed = install_active_writer(store, record, job.owner, std::move(handle)); !installed) {
    return pass_on(installed);
  }
  return record;
}

Result<CaptureManifest> resume_capture_blocking(CaptureStore& store, ResumeJob job, const AudioWriterOptions& writer) {
  if (!job.liveRequested) job.liveSender.reset();
  auto operation = begin_reconciled_operation(store);
  if (!operation) return pass_on(operation);
  auto found = find_owned_capture(store, job.owner, job.id);
  if (!found) return found;
  CaptureManifest record = std::move(*found);
  if (auto allowed = require_capture_state(CaptureAction::resume, record.state); !allowed) {
    return pass_on(allowed);
  }
  auto writer_running = store.has_writer();
  if (!writer_running) return pass_on(writer_running);
  if (*writer_running) return fail(errors::capture_state_changed);
  auto other_open = store.read_records(
      [&job](const CaptureRecords& records) -> Result<bool> { return has_other_active_capture(records, job.id); });
  if (!other_open) return pass_on(other_open);
  if (*other_open) return fail(errors::capture_state_changed);
  if (auto space = check_free_space_to_record(store, writer, errors::capture_low_disk_space_resume); !space) {
    return pass_on(space);
  }
  auto known_device = store.started_device(job.id);
  if (!known_device) return pass_on(known_device);
  std::optional<std::string> device_id = std::move(*known_device);
  // A recording exactly at either limit may still resume; one unit more is refused. The check
  // comes before the record is changed, so a refusal leaves it as it was.
  if (record.durationMs > kMaxResumeDurationMs || record.sizeBytes > kMaxResumeSizeBytes) {
    return fail(errors::capture_limit_reached_resume);
  }

  // A copy from before the state changes, error text included. If the writer does not start, this
  // copy is saved back, whereas a failed new start is marked interrupted; here that mark is the
  // fallback for when the restoring save fails too.
  const CaptureManifest previous = record;
  record.state = CaptureState::starting;
  auto starting = save_capture(store, record);
  if (!starting) return starting;
  record = std::move(*starting);

  // A saved rate of 0 means none is known: 48000 asks the writer for 48000, 0 leaves the rate
  // open.
  const std::optional<std::uint32_t> rate =
      record.sampleRate != 0 ? std::optional<std::uint32_t>(record.sampleRate) : std::nullopt;
  auto started = start_audio_writer(store, record, std::move(device_id), rate, std::move(job.liveSender), writer);
  if (!started) {
    if (auto restored = save_capture(store, previous); !restored) {
      mark_capture_interrupted(store, previous, restored.error().message);
    }
    return pass_on(started);
  }
  WriterHandle handle = std::move(*started);
  record.state = CaptureState::recording;
  record.sampleRate = handle.sampleRate;
  record.deviceName = handle.deviceName;
  record.error.reset();
  auto recording = save_capture(store, record);
  if (!recording) {
    abandon_started_writer(store, std::move(record), std::move(handle), recording.error().message);
    return pass_on(recording);
  }
  record = std::move(*recording);
  if (auto installed = install_active_writer(store, record, job.owner, std::move(handle)); !installed) {
    return pass_on(installed);
  }
  return record;
}

Result<CaptureManifest> add_marker_blocking(CaptureStore& store, const CaptureOwner& owner, const std::string& id,
                                            const std::optional<std::string>& label) {
  auto operation = begin_reconciled_operation(store);
  if (!operation) return pass_on(operation);
  auto found = find_owned_capture(store, owner, id);
  if (!found) return found;
  CaptureManifest record = std::move(*found);
  if (auto allowed = require_capture_state(CaptureAction::marker, record.state); !allowed) {
    return pass_on(allowed);
  }
  if (record.markers.size() >= kMaxCaptureMarkers) return fail(errors::capture_marker_limit);
  std::optional<std::string> trimmed;
  // A missing label and one of nothing but whitespace are both stored as no label. The length is
  // counted after trimming, in UTF-16 units, so a character outside the basic plane, as many emoji
  // are, counts as 2.
  if (label) {
    const std::string_view text = trim_unicode_whitespace(*label);
    if (utf16_length(text) > kMaxMarkerLabelUnits) return fail(errors::capture_marker_label_too_long);
    if (!text.empty()) trimmed = std::string(text);
  }
  auto active = store.running_writer();
  if (!active) return pass_on(active);
  // This has to come before the marker is built, which takes its position from `durationMs`. A
  // writer running for another recording is ignored, and the saved duration is used.
  if (*active && (*active)->id == id) apply_writer_status(record, (*active)->snapshot);
  auto marker_id = uuid_v4();
  if (!marker_id) return storage_failure();
  // The new marker starts unsynced (the final false), which is what the status ticker looks for
  // when it picks records for marker sync.
  record.markers.push_back(
      CaptureMarker{std::move(*marker_id), record.durationMs, std::move(trimmed), now_rfc3339(), false});
  return save_capture(store, std::move(record));
}

Result<CaptureStatusListing> capture_status_blocking(CaptureStore& store, const CaptureOwner& owner) {
  auto first = list_capture_summary_texts(store, owner);
  if (!first) return pass_on(first);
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
  // An interrupted recording is offered when none is open. For a listing of interrupted,
  // recording, interrupted, the second entry becomes active although another is ahead of it.
  if (!listing.active) newest([](const RecordState& state) { return state == CaptureState::interrupted; });
  auto second = list_capture_summary_texts(store, owner);
  if (!second) return pass_on(second);
  listing.captures = std::move(*second);
  return listing;
}

}  // namespace lumivare::capture
