// The record's JSON and the upload figures derived from a record.

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "base/saturating.hpp"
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

std::optional<CaptureAsset> wav_asset_from_capture(const CaptureManifest& record) {
  if (!record.mediaSha256) return std::nullopt;
  CaptureAsset asset;
  asset.format = AssetFormat::wav;
  asset.fileName = "audio.wav";
  asset.contentType = "audio/wav";
  asset.sizeBytes = record.sizeBytes;
  asset.sha256 = *record.mediaSha256;
  asset.sampleRate = record.sampleRate;
  asset.channels = record.channels;
  asset.durationMs = record.durationMs;
  return asset;
}

std::optional<CaptureAsset> effective_capture_asset(const CaptureManifest& record) {
  if (record.asset) return record.asset;
  if (!record.admissionAttempted && !record.upload) return std::nullopt;
  return wav_asset_from_capture(record);
}

std::uint64_t capture_upload_total_bytes(const CaptureManifest& record) {
  const std::optional<CaptureAsset> asset = effective_capture_asset(record);
  return asset ? asset->sizeBytes : record.sizeBytes;
}

std::uint64_t capture_upload_sent_bytes(const CaptureManifest& record) {
  if (!record.upload) return 0;
  const std::uint64_t total = capture_upload_total_bytes(record);
  if (record.upload->completed) return total;
  const std::uint64_t size = record.upload->partSizeBytes;
  const std::uint32_t count = record.upload->partCount;
  std::set<std::uint32_t> taken;
  std::uint64_t sum = 0;
  for (const CapturePart& part : record.upload->parts) {
    const std::uint32_t number = part.partNumber;
    if (number < 1 || number > count || !taken.insert(number).second) continue;
    const std::uint64_t index = number - 1;
    if (size != 0 && index > std::numeric_limits<std::uint64_t>::max() / size) continue;
    const std::uint64_t offset = index * size;
    const std::uint64_t length = offset >= total ? 0 : std::min(size, total - offset);
    sum = std::min(total, saturating_add(sum, length));
  }
  return sum;
}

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
