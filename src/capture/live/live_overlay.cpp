#include "capture/live/live_overlay.hpp"

#include <algorithm>

#include "base/json_members.hpp"

namespace lumivare::capture {
namespace {

using json = nlohmann::json;

constexpr std::size_t kOverlaySegments = 3;

json default_live_object() {
  return {{"gap", false},         {"partial", ""},     {"reason", nullptr},
          {"revision", 0},        {"segmentCount", 0}, {"segments", json::array()},
          {"state", kLiveStopped}};
}

json status_object(const LiveStatus& status) {
  return {{"gap", status.gap},
          {"partial", status.partial_text},
          {"reason", status.reason ? json(*status.reason) : json(nullptr)},
          {"revision", status.revision},
          {"segmentCount", status.preview.segment_ids.size()},
          {"segments", collect_latest_segments(status.preview)},
          {"state", status.state}};
}

// The status object when every lock could be taken at once.
std::optional<json> try_status_object(LiveTranscriptState& state, const CaptureOwner& owner, const std::string& id) {
  auto found = state.try_statuses([&](const LiveStatuses& statuses) -> SharedLiveStatus {
    const auto entry = statuses.find(id);
    if (entry == statuses.end() || !capture_owner_eq(entry->second.owner, owner)) return nullptr;
    return entry->second.status;
  });
  if (!found || !*found) return std::nullopt;
  const SharedLiveStatus shared = std::move(*found);
  auto status = shared->try_lock();
  if (!status || !capture_owner_eq((*status)->owner, owner)) return std::nullopt;
  return status_object(status->get());
}

// What the running session says of the recording, when it is this one's.
std::optional<std::string_view> forced_by_session(LiveTranscriptState& state, const CaptureOwner& owner,
                                                  const std::string& id) {
  auto forced = state.try_running([&](const SharedLiveSession& running) -> std::optional<std::string_view> {
    if (!running || running->capture_id != id || !capture_owner_eq(running->owner, owner)) return std::nullopt;
    if (running->control_value() == LiveControl::stop) return kLiveFinalizing;
    if (!running->snapshot_ready.load(std::memory_order_acquire)) return kLiveConnecting;
    return std::nullopt;
  });
  return forced.value_or(std::nullopt);
}

}  // namespace

json collect_latest_segments(const LivePreview& preview) {
  json segments = json::array();
  const std::size_t count = std::min(kOverlaySegments, preview.segment_ids.size());
  for (std::size_t i = preview.segment_ids.size() - count; i < preview.segment_ids.size(); ++i) {
    if (const auto found = preview.latest.find(preview.segment_ids[i]); found != preview.latest.end()) {
      segments.push_back(serialize_segment(found->second));
    }
  }
  return segments;
}

void overlay_live_status(LiveTranscriptState& state, const CaptureOwner& owner, json& record) {
  if (!record.is_object()) return;
  const auto requested = record.find("liveRequested");
  if (requested == record.end() || *requested != true) return;
  const std::string* id = json_string_at(record, "id");
  if (id == nullptr) return;
  const std::string& capture_id = *id;
  const auto record_state = record.find("state");
  const bool paused = record_state != record.end() && *record_state == "paused";
  // The phase is read before the status. The other way round, a reply
  // could find the status busy with the snapshot's file work and then the
  // snapshot already ready, and show neither the status nor "connecting":
  // the default "stopped" for a session that is connecting. Read first, a
  // ready snapshot has already let go of the status it took over.
  const std::optional<std::string_view> forced =
      paused ? std::optional<std::string_view>(kLivePaused) : forced_by_session(state, owner, capture_id);
  json live = try_status_object(state, owner, capture_id).value_or(default_live_object());
  if (forced) live["state"] = *forced;
  record["liveTranscript"] = std::move(live);
}

}  // namespace lumivare::capture
