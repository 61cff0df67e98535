/*
 * Builds the page's object in two layers: page_fields converts the rows marked page, then the
 * derived members are set by hand. Those with no value yet are written as null, so their keys are
 * still present.
 */
#include "capture/store/capture_json.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "capture/store/capture_field_codecs.hpp"
#include "capture/store/capture_progress.hpp"

namespace lumivare::capture {
namespace {

using json = nlohmann::json;

double clamp_level(float level) {
  // Must precede the clamp: NaN compares false with both bounds and would pass through, and
  // positive infinity would show as 1.
  if (!std::isfinite(level)) return 0.0;
  // Widened after clamping, so 0.1F shows as 0.10000000149011612.
  return static_cast<double>(std::clamp(level, 0.0F, 1.0F));
}

}  // namespace

nlohmann::json capture_to_json(const CaptureManifest& record, float level) {
  // The rows shown as they are, then what is derived from the others.
  json out = page_fields(record);
  const std::optional<CaptureAsset> asset = effective_capture_asset(record);
  out["asset"] = asset ? page_fields(*asset) : json(nullptr);
  json& compression = out["compression"];
  // A wav asset counts as not optimized, so its size is not shown here.
  const bool optimized = record.asset && record.asset->format == AssetFormat::ogg_opus;
  compression["optimizedBytes"] = optimized ? json(record.asset->sizeBytes) : json(nullptr);
  compression["originalBytes"] = record.sizeBytes;
  out["detailsLocked"] = record.upload.has_value() || record.admissionAttempted;
  out["level"] = clamp_level(level);
  out["processing"] =
      record.upload && record.upload->processing ? page_fields(*record.upload->processing) : json(nullptr);
  out["recordingId"] = record.upload ? json(record.upload->recordingId) : json(nullptr);
  // Not the record's own sizeBytes, which goes out as originalBytes above.
  out["sizeBytes"] = capture_upload_total_bytes(record);
  out["uploadedBytes"] = capture_upload_sent_bytes(record);
  return out;
}

}  // namespace lumivare::capture
