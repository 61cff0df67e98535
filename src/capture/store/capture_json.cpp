#include "capture/store/capture_json.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "capture/store/capture_progress.hpp"

namespace lumivare::capture {
namespace {

using json = nlohmann::json;

json optional_text(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

json asset_to_json(const CaptureAsset& asset) {
  json out = json::object();
  out["channels"] = asset.channels;
  out["contentType"] = asset.contentType;
  out["durationMs"] = asset.durationMs;
  out["fileName"] = asset.fileName;
  out["format"] = asset_format_word(asset.format);
  out["sampleRate"] = asset.sampleRate;
  out["sha256"] = asset.sha256;
  out["sizeBytes"] = asset.sizeBytes;
  return out;
}

json marker_to_json(const CaptureMarker& marker) {
  json out = json::object();
  out["atMs"] = marker.atMs;
  out["createdAt"] = marker.createdAt;
  out["id"] = marker.id;
  out["label"] = optional_text(marker.label);
  out["synced"] = marker.synced;
  return out;
}

json processing_to_json(const CaptureProcessing& processing) {
  json out = json::object();
  out["checkedAt"] = processing.checkedAt;
  const bool known = processing.progressPct && std::isfinite(*processing.progressPct);
  out["progressPct"] = known ? json(*processing.progressPct) : json(nullptr);
  out["stage"] = processing.stage;
  return out;
}

double clamp_level(float level) {
  if (!std::isfinite(level)) return 0.0;
  // Widened after clamping, so 0.1F shows as 0.10000000149011612.
  return static_cast<double>(std::clamp(level, 0.0F, 1.0F));
}

}  // namespace

nlohmann::json capture_to_json(const CaptureManifest& record, float level) {
  json out = json::object();
  const std::optional<CaptureAsset> asset = effective_capture_asset(record);
  out["asset"] = asset ? asset_to_json(*asset) : json(nullptr);

  json compression = json::object();
  compression["error"] = optional_text(record.compression.error);
  const bool optimized = record.asset && record.asset->format == AssetFormat::ogg_opus;
  compression["optimizedBytes"] = optimized ? json(record.asset->sizeBytes) : json(nullptr);
  compression["originalBytes"] = record.sizeBytes;
  compression["state"] = compression_state_word(record.compression.state);
  out["compression"] = std::move(compression);

  out["createdAt"] = record.createdAt;
  out["detailsLocked"] = record.upload.has_value() || record.admissionAttempted;
  out["deviceName"] = record.deviceName;
  out["durationMs"] = record.durationMs;
  out["error"] = optional_text(record.error);
  out["id"] = record.id;
  out["level"] = clamp_level(level);
  out["liveRequested"] = record.liveRequested;
  json markers = json::array();
  for (const CaptureMarker& marker : record.markers) markers.push_back(marker_to_json(marker));
  out["markers"] = std::move(markers);
  out["processing"] =
      record.upload && record.upload->processing ? processing_to_json(*record.upload->processing) : json(nullptr);
  out["projectId"] = optional_text(record.projectId);
  out["recordingId"] = record.upload ? json(record.upload->recordingId) : json(nullptr);
  out["sizeBytes"] = capture_upload_total_bytes(record);
  out["state"] = record.state.word();
  out["title"] = record.title;
  out["updatedAt"] = record.updatedAt;
  out["uploadedBytes"] = capture_upload_sent_bytes(record);
  return out;
}

}  // namespace lumivare::capture
