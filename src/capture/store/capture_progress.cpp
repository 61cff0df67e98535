/*
 * Works out what an upload of a record sends and how much of it is confirmed. Each figure rests on
 * the one before: the asset gives the total, and the total bounds the confirmed bytes. All are
 * computed afresh from the record, which is not changed.
 */
#include "capture/store/capture_progress.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include "base/saturating.hpp"

namespace lumivare::capture {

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
    // A number seen before is skipped, so a part listed twice counts once.
    if (number < 1 || number > count || !taken.insert(number).second) continue;
    const std::uint64_t index = number - 1;
    // Skips a part whose offset would wrap around 64 bits and pass for a small one.
    if (size != 0 && index > std::numeric_limits<std::uint64_t>::max() / size) continue;
    const std::uint64_t offset = index * size;
    // With a total of 2500 and parts of 1000, part 3 starts at 2000 and counts 500; a part
    // starting at or past the total counts 0.
    const std::uint64_t length = offset >= total ? 0 : std::min(size, total - offset);
    sum = std::min(total, saturating_add(sum, length));
  }
  return sum;
}

}  // namespace lumivare::capture
