/*
 * Polls the service about an uploaded recording until the stored record is ready or failed, and
 * delivers the record's unsynced markers along the way. follow_capture_processing runs the rounds:
 * markers first, then job status and progress while the record is unsettled, then a wait. Replies
 * are turned into edits that run on the store's copy of the record, and these compare the
 * recording id, and for job replies the job id, because the record may have changed while the
 * request was under way. Retryable failures lead to another round.
 */
#include "capture/upload/processing_follow.hpp"

#include <algorithm>
#include <utility>

#include "base/crypto.hpp"
#include "base/json_members.hpp"
#include "base/pass_on.hpp"
#include "base/time.hpp"
#include "capture/commands/capture_frame.hpp"
#include "capture/upload/upload_errors.hpp"
#include "capture/upload/upload_shared.hpp"
#include "capture/upload/upload_timings.hpp"
#include "core/app_state.hpp"
#include "runtime/time.hpp"
#include "service/api_sender.hpp"

namespace lumivare::capture {
namespace {

using json = nlohmann::json;
// The follow-up's waits are kept in microseconds, in which the 1.5 steps
// from 3 s (4.5, 6.75, 10.125, 15.1875, 22.78125 s) are exact.
using Micros = std::chrono::microseconds;

// Maps the service's status to the stage kept in the record; an unknown or empty status becomes
// "processing". The first group returns the argument itself, so the result is valid only as long
// as the caller's string.
std::string_view stage_for(std::string_view status) noexcept {
  if (status == "queued" || status == "failed" || status == "indexing" || status == "transcribing" ||
      status == "summarizing") {
    return status;
  }
  if (status == "extracting") return "summarizing";
  if (status == "decomposing") return "preparing_audio";
  if (status == "complete" || status == "completed") return "ready";
  return "processing";
}

bool has_completed_plan(const CaptureManifest& record) { return record.upload && record.upload->completed; }

// Equal as JSON values, a member absent on both sides counting as equal.
bool same_member(const json& a, const json& b, std::string_view key) {
  const auto in_a = a.find(key);
  const auto in_b = b.find(key);
  if (in_a == a.end() || in_b == b.end()) return in_a == a.end() && in_b == b.end();
  return *in_a == *in_b;
}

// Leaves `synced` out and compares the content. A marker edited while its request was under way no
// longer matches the copy taken, so it stays unsynced.
bool same_marker(const CaptureMarker& stored, const CaptureMarker& taken) {
  return stored.id == taken.id && stored.createdAt == taken.createdAt && stored.label == taken.label &&
         stored.atMs == taken.atMs;
}

// Success means the full delay has passed. A cancelled token ends the wait early with the same
// error as a pause noticed elsewhere in the loop.
runtime::Task<Result<void>> sleep_unless_paused(const UploadTimings& timings, const runtime::CancellationToken& token,
                                                Micros delay) {
  // Tasks handed on are named objects: g++ 12 destroys temporaries of a
  // co_await expression twice.
  auto wait = upload_wait(timings, delay);
  if (!co_await runtime::with_cancellation(token, std::move(wait))) {
    co_return fail(upload_errors::capture_upload_paused);
  }
  co_return Result<void>();
}

// Asks on the blocking pool, as the callback may block. Without a callback, or when the call
// yields no answer, the window counts as hidden.
runtime::Task<bool> window_is_visible(const std::function<bool()>& visible) {
  if (!visible) co_return false;
  auto ask = [visible] { return visible(); };
  const bool shown = co_await runtime::run_blocking_or(std::move(ask), false);
  co_return shown;
}

runtime::Task<Result<json>> request_job_status(const FollowContext& context, std::string recording_id) {
  auto path = upload_api_path("/api/recordings/", recording_id, "/job");
  if (!path) co_return pass_on(path);
  co_return co_await call_api_unless_paused(*context.state, context.identity, context.token, "GET", std::move(*path),
                                            std::nullopt);
}

}  // namespace

// Never reports an error: whatever is missing or of the wrong type leaves the percentage at its
// default, while the stage and the time of the check are still set.
CaptureProcessing parse_processing_progress(const json& reply) {
  const std::string status = json_string_member(reply, "status").value_or("");
  CaptureProcessing processing;
  processing.stage = std::string(stage_for(status));
  if (reply.is_object()) {
    const auto stages = reply.find("stages");
    if (stages != reply.end() && stages->is_object()) {
      // Looked up by the raw status, not by the mapped stage. Status "decomposing" with
      // {"decomposing":{"pct":40}} under "stages" gives stage "preparing_audio" at 40.
      const auto entry = stages->find(status);
      if (entry != stages->end() && entry->is_object()) {
        const auto pct = entry->find("pct");
        if (pct != entry->end() && pct->is_number()) {
          const double value = pct->get<double>();
          // A figure outside 0 to 100 is dropped, not clamped.
          if (value >= 0.0 && value <= 100.0) processing.progressPct = value;
        }
      }
    }
  }
  processing.checkedAt = now_rfc3339();
  return processing;
}

// All checks come before the first write, so an error leaves the copy as it was. `expected` is the
// plan as it stood when the request was made.
Result<void> parse_job_status(CaptureManifest& copy, const CaptureUpload& expected, const json& reply) {
  if (json_string_member(reply, "recordingId") != expected.recordingId) return upload_errors::upload_invalid();
  const auto job_id = json_string_member(reply, "jobId");
  if (!job_id || !is_uuid_text(*job_id)) return upload_errors::upload_invalid();
  const auto status = json_string_member(reply, "status");
  if (!status) return upload_errors::upload_invalid();
  const auto core = json_string_member(reply, "coreStatus");
  CaptureState next = CaptureState::processing;
  // Failure is tested first and wins: status "completed" with coreStatus "failed" gives
  // processing_failed. A missing coreStatus equals none of these texts, so the status then decides
  // alone.
  if (*status == "failed" || core == "failed") {
    next = CaptureState::processing_failed;
  } else if (*status == "completed" || *status == "complete" || core == "completed" || core == "complete" ||
             core == "ready") {
    next = CaptureState::ready;
  }
  if (!has_completed_plan(copy) || copy.upload->recordingId != expected.recordingId)
    return upload_errors::upload_invalid();
  // The record moved to another job while the reply was on its way. The reply is dropped, yet this
  // counts as success, so that following goes on.
  if (copy.upload->jobId != expected.jobId) return {};
  // The reply may name a different job than the record did; the progress request that follows uses
  // the id stored here.
  copy.upload->jobId = *job_id;
  copy.upload->processing = parse_processing_progress(reply);
  copy.state = next;
  if (next == CaptureState::processing_failed) {
    copy.error = std::string(upload_errors::processing_failed_text);
  } else {
    // This clears a markers notice too. The follow loop writes it again in the same round if the
    // markers still failed.
    copy.error.reset();
  }
  return {};
}

// Touches neither the state nor the error, which come from the job status alone. A reply for
// another recording or job is ignored without an error.
void record_processing_progress(CaptureManifest& copy, const CaptureUpload& expected, const json& reply) {
  if (!copy.upload || copy.upload->recordingId != expected.recordingId || copy.upload->jobId != expected.jobId) return;
  copy.upload->processing = parse_processing_progress(reply);
}

void markers_pending_notice(CaptureManifest& copy) { copy.error = std::string(upload_errors::markers_notice); }

// Takes unsynced markers in record order until the next one would exceed the body limit; those
// left over stay unsynced. Too many pending markers fail the whole batch instead of being cut.
Result<MarkerBatch> build_marker_batch(const CaptureManifest& record) {
  std::vector<const CaptureMarker*> pending;
  for (const CaptureMarker& marker : record.markers) {
    if (!marker.synced) pending.push_back(&marker);
  }
  if (pending.size() > kMaxPendingMarkers) return upload_errors::upload_invalid();
  MarkerBatch batch;
  // {"markers":[]} with one comma between objects, as the sender writes it.
  std::size_t size = 14;
  for (const CaptureMarker* marker : pending) {
    json object = json::object();
    // A marker set past the end is sent at the end: 60,250 ms in a recording of 60,000 ms goes out
    // as 60,000.
    object["atMs"] = std::min(marker->atMs, record.durationMs);
    object["createdAt"] = marker->createdAt;
    object["id"] = marker->id;
    object["label"] = marker->label ? json(*marker->label) : json(nullptr);
    // Counts the comma before every object but the first. Two objects of 100 bytes bring the size
    // from 14 to 114 and then to 215.
    const std::size_t added = service::json_text_without_copies(object).size() + (batch.taken.empty() ? 0 : 1);
    if (size + added > kMaxMarkersBodyBytes) {
      // A marker that does not fit even alone would head every later batch and block it, so it is
      // an error. With others already taken, the batch simply ends before it.
      if (batch.taken.empty()) return fail(upload_errors::capture_marker_too_large);
      break;
    }
    size += added;
    batch.markers.push_back(std::move(object));
    // Keeps the marker as stored, with its uncapped time, because same_marker compares it with the
    // record later.
    batch.taken.push_back(*marker);
  }
  return batch;
}

Result<void> check_markers_reply(const json& reply, const std::string& recording_id, const MarkerBatch& batch) {
  if (json_string_member(reply, "recordingId") != recording_id) return upload_errors::upload_invalid();
  const auto echoed = reply.find("markers");
  if (echoed == reply.end() || !echoed->is_array()) return upload_errors::upload_invalid();
  for (const json& sent : batch.markers) {
    // Order and additional markers in the reply do not matter. A marker without a label was sent
    // with null, so the reply must hold null as well; leaving the member out counts as a
    // difference.
    const bool found = std::any_of(echoed->begin(), echoed->end(), [&sent](const json& each) {
      return each.is_object() && same_member(each, sent, "id") && same_member(each, sent, "atMs") &&
             same_member(each, sent, "label");
    });
    if (!found) return upload_errors::upload_invalid();
  }
  return {};
}

Result<void> apply_marker_sync(CaptureManifest& copy, const std::string& recording_id,
                               const std::vector<CaptureMarker>& taken) {
  if (!has_completed_plan(copy) || copy.upload->recordingId != recording_id) return upload_errors::upload_invalid();
  for (CaptureMarker& marker : copy.markers) {
    if (std::any_of(taken.begin(), taken.end(), [&marker](const CaptureMarker& t) { return same_marker(marker, t); })) {
      marker.synced = true;
    }
  }
  // A settled record gets back the error that fits its state, which removes a markers notice. In
  // other states the error is left alone.
  if (copy.state == CaptureState::ready) copy.error.reset();
  if (copy.state == CaptureState::processing_failed) copy.error = std::string(upload_errors::processing_failed_text);
  return {};
}

runtime::Task<Result<void>> sync_capture_markers(const FollowContext& context) {
  if (auto paused = upload_pause_error(context.token); !paused) co_return pass_on(paused);
  auto record = co_await load_capture_async(context.state->captures, context.owner, context.id);
  if (!record) co_return pass_on(record);
  if (!has_completed_plan(*record)) co_return upload_errors::upload_invalid();
  auto batch = build_marker_batch(*record);
  if (!batch) co_return pass_on(batch);
  // Nothing pending is a success without a request, which lets the follow loop finish.
  if (batch->taken.empty()) co_return Result<void>();
  const std::string recording_id = record->upload->recordingId;
  auto path = upload_api_path("/api/recordings/", recording_id, "/markers");
  if (!path) co_return pass_on(path);

  json body = json::object();
  // Copied and not moved, because the reply is compared with batch->markers afterwards.
  body["markers"] = batch->markers;
  auto reply = co_await call_api_unless_paused(*context.state, context.identity, context.token, "PUT", std::move(*path),
                                               std::move(body));
  if (!reply) co_return pass_on(reply);
  if (auto echoed = check_markers_reply(*reply, recording_id, *batch); !echoed) {
    co_return pass_on(echoed);
  }
  CaptureChange change = [recording_id, taken = std::move(batch->taken)](CaptureManifest& copy) {
    return apply_marker_sync(copy, recording_id, taken);
  };
  auto written =
      co_await update_owned_capture_async(context.state->captures, context.owner, context.id, std::move(change));
  if (!written) co_return pass_on(written);
  co_return Result<void>();
}

// Ends with success only when the record is settled and the marker step succeeded in the same
// round. A pause, a failed store access or a failure that is not tolerated ends it with that
// error.
runtime::Task<Result<void>> follow_capture_processing(const FollowContext& context) {
  const UploadTimings& timings = context.timings;
  const auto store = context.state->captures;
  Micros delay = timings.follow_start;
  for (;;) {
    if (auto paused = upload_pause_error(context.token); !paused) co_return pass_on(paused);
    auto record = co_await load_capture_async(store, context.owner, context.id);
    if (!record) co_return pass_on(record);
    if (!has_completed_plan(*record)) co_return upload_errors::upload_invalid();
    const CaptureUpload plan = *record->upload;

    // The result is kept, not returned at once, so that a marker failure does not hold up the job
    // status.
    Result<void> markers = co_await sync_capture_markers(context);
    const bool settled = record->state == CaptureState::ready || record->state == CaptureState::processing_failed;
    if (settled && markers) co_return Result<void>();

    if (settled) {
      // The markers request is this cycle's only request, so its failure
      // backs off as a failed status request does.
      delay = std::min(Micros(delay.count() * 3 / 2), Micros(timings.follow_max));
    } else {
      auto status = co_await request_job_status(context, plan.recordingId);
      if (!status && !is_retryable_upload_error(status.error())) co_return pass_on(status);
      if (!status) {
        // Grows from whatever the last round left: 3,000,000 microseconds become 4,500,000, up to
        // follow_max.
        delay = std::min(Micros(delay.count() * 3 / 2), Micros(timings.follow_max));
      } else {
        CaptureChange apply = [plan, reply = *status](CaptureManifest& copy) {
          return parse_job_status(copy, plan, reply);
        };
        auto applied = co_await update_owned_capture_async(store, context.owner, context.id, std::move(apply));
        if (!applied) co_return pass_on(applied);

        // Loaded again because the update may have stored a new job id, or left a record that now
        // names another job.
        auto again = co_await load_capture_async(store, context.owner, context.id);
        if (!again) co_return pass_on(again);
        if (has_completed_plan(*again)) {
          const CaptureUpload current = *again->upload;
          auto path = upload_api_path("/api/jobs/", current.jobId);
          if (!path) co_return pass_on(path);
          auto progress = co_await call_api_unless_paused(*context.state, context.identity, context.token, "GET",
                                                          std::move(*path), std::nullopt);
          // Progress is optional. A failed request or a reply for other ids is passed over, and
          // the stage taken from the job status stays.
          if (progress && json_string_member(*progress, "jobId") == current.jobId &&
              json_string_member(*progress, "recordingId") == current.recordingId) {
            CaptureChange record_progress = [current, reply = *progress](CaptureManifest& copy) -> Result<void> {
              record_processing_progress(copy, current, reply);
              return {};
            };
            auto recorded =
                co_await update_owned_capture_async(store, context.owner, context.id, std::move(record_progress));
            if (!recorded) co_return pass_on(recorded);
          }
        }
        // An answered status request ends any back-off, since the delay is set afresh and not
        // grown.
        delay = co_await window_is_visible(context.window_visible) ? Micros(timings.follow_visible)
                                                                   : Micros(timings.follow_hidden);
      }
    }

    if (!markers) {
      // Written only when missing: every guarded update rewrites manifest.json.
      auto current = co_await load_capture_async(store, context.owner, context.id);
      if (!current) co_return pass_on(current);
      if (current->error != upload_errors::markers_notice) {
        CaptureChange notice = [](CaptureManifest& copy) -> Result<void> {
          markers_pending_notice(copy);
          return {};
        };
        auto noted = co_await update_owned_capture_async(store, context.owner, context.id, std::move(notice));
        if (!noted) co_return pass_on(noted);
      }
      const CommandError& failure = markers.error();
      // The notice is saved before this can end the loop. An invalid marker exchange is tolerated
      // like a retryable failure and tried again next round.
      if (!is_retryable_upload_error(failure) && failure.code != upload_errors::capture_upload_invalid.code) {
        co_return std::unexpected(failure);
      }
    }
    if (auto slept = co_await sleep_unless_paused(timings, context.token, delay); !slept) {
      co_return pass_on(slept);
    }
  }
}

}  // namespace lumivare::capture
