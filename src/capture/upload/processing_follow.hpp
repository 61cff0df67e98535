#pragma once
// After a recording's upload is complete: its markers are sent to the
// service, and its processing job is polled until the recording is "ready"
// or "processing_failed" (5 s apart while the companion window is shown,
// 30 s otherwise; failed polls back off by 1.5 up to 30 s).
//
// Every write goes through the guarded update; a write that depends on the
// job changes nothing once another job id is stored.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/command_error.hpp"
#include "capture/store/capture_types.hpp"
#include "capture/upload/upload_timings.hpp"
#include "runtime/cancellation.hpp"
#include "runtime/runtime.hpp"
#include "service/session_access.hpp"

namespace lumivare {
struct AppState;
}

namespace lumivare::capture {

// The largest markers body, in bytes.
inline constexpr std::size_t kMaxMarkersBodyBytes = 65'536;
// The most unsynchronised markers one recording may send.
inline constexpr std::size_t kMaxPendingMarkers = 200;

// The stage and progress a job reply describes, checked now.
CaptureProcessing parse_processing_progress(const nlohmann::json& reply);

// The job status reply applied to a copy (as the change of a guarded
// update): state, job id and processing, only while the stored job id is
// still `expected`'s.
Result<void> parse_job_status(CaptureManifest& copy, const CaptureUpload& expected, const nlohmann::json& reply);

// The processing of a job progress reply, while both ids are `expected`'s.
void record_processing_progress(CaptureManifest& copy, const CaptureUpload& expected, const nlohmann::json& reply);

void markers_pending_notice(CaptureManifest& copy);

// One cycle's markers: the objects sent and copies of the markers taken.
struct MarkerBatch {
  nlohmann::json markers = nlohmann::json::array();
  std::vector<CaptureMarker> taken;
};

// The unsynchronised markers that fit in one body, in stored order;
// capture_upload_invalid for more than 200, capture_marker_too_large when
// the first alone does not fit.
Result<MarkerBatch> build_marker_batch(const CaptureManifest& record);

// The markers reply names the recording and echoes every marker sent.
Result<void> check_markers_reply(const nlohmann::json& reply, const std::string& recording_id,
                                 const MarkerBatch& batch);

// Marks the markers still equal to those sent as synced (as the change of a
// guarded update), and sets the error a settled state carries.
Result<void> apply_marker_sync(CaptureManifest& copy, const std::string& recording_id,
                               const std::vector<CaptureMarker>& taken);

struct FollowContext {
  std::shared_ptr<AppState> state;
  std::string id;
  CaptureOwner owner;
  service::SessionIdentity identity;
  runtime::CancellationToken token;
  // Whether the companion window is shown; asked on the blocking pool.
  std::function<bool()> window_visible;
  UploadTimings timings;
};

runtime::Task<Result<void>> sync_capture_markers(const FollowContext& context);
runtime::Task<Result<void>> follow_capture_processing(const FollowContext& context);

}  // namespace lumivare::capture
