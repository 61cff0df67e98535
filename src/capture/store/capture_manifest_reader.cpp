#include <utility>

#include "base/json_record.hpp"
#include "base/strict_json.hpp"
#include "capture/store/capture_manifest.hpp"

namespace lumivare::capture {
namespace {

using json = nlohmann::json;

// Unwraps one read into `target`, or leaves the function with the refusal.
#define LUMIVARE_READ_INTO(target, expression)                           \
  do {                                                                   \
    auto lumivare_read_ = (expression);                                  \
    if (!lumivare_read_) return std::unexpected(lumivare_read_.error()); \
    (target) = std::move(*lumivare_read_);                               \
  } while (false)

JsonRead<CaptureOwner> read_owner(const RecordReader& record) {
  CaptureOwner owner;
  LUMIVARE_READ_INTO(owner.apiOrigin, record.required_string("apiOrigin"));
  LUMIVARE_READ_INTO(owner.accountId, record.required_string("accountId"));
  LUMIVARE_READ_INTO(owner.userId, record.required_string("userId"));
  return owner;
}

JsonRead<CaptureMarker> read_marker(const json& value) {
  const JsonRead<RecordReader> object = read_record(value);
  if (!object) return std::unexpected(object.error());
  const RecordReader& record = *object;
  CaptureMarker marker;
  LUMIVARE_READ_INTO(marker.id, record.required_string("id"));
  LUMIVARE_READ_INTO(marker.atMs, record.required_u64("atMs"));
  LUMIVARE_READ_INTO(marker.label, record.optional_string("label"));
  LUMIVARE_READ_INTO(marker.createdAt, record.required_string("createdAt"));
  LUMIVARE_READ_INTO(marker.synced, record.bool_or("synced", false));
  return marker;
}

JsonRead<CapturePart> read_part(const json& value) {
  const JsonRead<RecordReader> object = read_record(value);
  if (!object) return std::unexpected(object.error());
  const RecordReader& record = *object;
  CapturePart part;
  LUMIVARE_READ_INTO(part.partNumber, record.required_u32("partNumber"));
  LUMIVARE_READ_INTO(part.etag, record.required_string("etag"));
  return part;
}

JsonRead<CaptureProcessing> read_processing(const RecordReader& record) {
  CaptureProcessing processing;
  LUMIVARE_READ_INTO(processing.stage, record.required_string("stage"));
  LUMIVARE_READ_INTO(processing.progressPct, record.optional_f64("progressPct"));
  LUMIVARE_READ_INTO(processing.checkedAt, record.required_string("checkedAt"));
  return processing;
}

JsonRead<CaptureUpload> read_upload(const RecordReader& record) {
  CaptureUpload upload;
  LUMIVARE_READ_INTO(upload.recordingId, record.required_string("recordingId"));
  LUMIVARE_READ_INTO(upload.jobId, record.required_string("jobId"));
  LUMIVARE_READ_INTO(upload.uploadId, record.required_string("uploadId"));
  LUMIVARE_READ_INTO(upload.uploadUrl, record.required_string("uploadUrl"));
  LUMIVARE_READ_INTO(upload.partSizeBytes, record.required_u64("partSizeBytes"));
  LUMIVARE_READ_INTO(upload.partCount, record.required_u32("partCount"));
  std::span<const json> parts;
  LUMIVARE_READ_INTO(parts, record.required_array("parts"));
  upload.parts.reserve(parts.size());
  for (const json& element : parts) {
    CapturePart part;
    LUMIVARE_READ_INTO(part, read_part(element));
    upload.parts.push_back(std::move(part));
  }
  LUMIVARE_READ_INTO(upload.completed, record.bool_or("completed", false));
  std::optional<RecordReader> processing;
  LUMIVARE_READ_INTO(processing, record.optional_record("processing"));
  if (processing) {
    CaptureProcessing read;
    LUMIVARE_READ_INTO(read, read_processing(*processing));
    upload.processing = std::move(read);
  }
  return upload;
}

JsonRead<CaptureAsset> read_asset(const RecordReader& record) {
  CaptureAsset asset;
  std::size_t format = 0;
  LUMIVARE_READ_INTO(format, record.required_word("format", kAssetFormatWords));
  asset.format = static_cast<AssetFormat>(format);
  LUMIVARE_READ_INTO(asset.fileName, record.required_string("fileName"));
  LUMIVARE_READ_INTO(asset.contentType, record.required_string("contentType"));
  LUMIVARE_READ_INTO(asset.sizeBytes, record.required_u64("sizeBytes"));
  LUMIVARE_READ_INTO(asset.sha256, record.required_string("sha256"));
  LUMIVARE_READ_INTO(asset.sampleRate, record.required_u32("sampleRate"));
  LUMIVARE_READ_INTO(asset.channels, record.required_u16("channels"));
  LUMIVARE_READ_INTO(asset.durationMs, record.required_u64("durationMs"));
  return asset;
}

JsonRead<CaptureCompression> read_compression(const RecordReader& record) {
  CaptureCompression compression;
  std::size_t state = 0;
  LUMIVARE_READ_INTO(state, record.required_word("state", kCompressionStateWords));
  compression.state = static_cast<CompressionState>(state);
  LUMIVARE_READ_INTO(compression.error, record.optional_string("error"));
  return compression;
}

JsonRead<CaptureManifest> read_manifest(const RecordReader& record) {
  CaptureManifest manifest;
  LUMIVARE_READ_INTO(manifest.version, record.required_u8("version"));
  LUMIVARE_READ_INTO(manifest.id, record.required_string("id"));
  const JsonRead<RecordReader> owner = record.required_record("owner");
  if (!owner) return std::unexpected(owner.error());
  LUMIVARE_READ_INTO(manifest.owner, read_owner(*owner));
  LUMIVARE_READ_INTO(manifest.title, record.required_string("title"));
  LUMIVARE_READ_INTO(manifest.state, record.required_string("state"));
  LUMIVARE_READ_INTO(manifest.createdAt, record.required_string("createdAt"));
  LUMIVARE_READ_INTO(manifest.updatedAt, record.required_string("updatedAt"));
  LUMIVARE_READ_INTO(manifest.durationMs, record.required_u64("durationMs"));
  LUMIVARE_READ_INTO(manifest.sizeBytes, record.required_u64("sizeBytes"));
  LUMIVARE_READ_INTO(manifest.sampleRate, record.required_u32("sampleRate"));
  LUMIVARE_READ_INTO(manifest.channels, record.required_u16("channels"));
  LUMIVARE_READ_INTO(manifest.deviceName, record.required_string("deviceName"));
  LUMIVARE_READ_INTO(manifest.mediaSha256, record.optional_string("mediaSha256"));
  LUMIVARE_READ_INTO(manifest.projectId, record.optional_string("projectId"));
  std::span<const json> markers;
  LUMIVARE_READ_INTO(markers, record.required_array("markers"));
  manifest.markers.reserve(markers.size());
  for (const json& element : markers) {
    CaptureMarker marker;
    LUMIVARE_READ_INTO(marker, read_marker(element));
    manifest.markers.push_back(std::move(marker));
  }
  std::optional<RecordReader> upload;
  LUMIVARE_READ_INTO(upload, record.optional_record("upload"));
  if (upload) {
    CaptureUpload read;
    LUMIVARE_READ_INTO(read, read_upload(*upload));
    manifest.upload = std::move(read);
  }
  LUMIVARE_READ_INTO(manifest.admissionAttempted, record.bool_or("admissionAttempted", false));
  LUMIVARE_READ_INTO(manifest.liveRequested, record.bool_or("liveRequested", false));
  std::optional<RecordReader> asset;
  LUMIVARE_READ_INTO(asset, record.optional_record("asset"));
  if (asset) {
    CaptureAsset read;
    LUMIVARE_READ_INTO(read, read_asset(*asset));
    manifest.asset = std::move(read);
  }
  // Absent means the default; null is refused like any other non-optional
  // member.
  std::optional<RecordReader> compression;
  LUMIVARE_READ_INTO(compression, record.record_if_present("compression"));
  if (compression) LUMIVARE_READ_INTO(manifest.compression, read_compression(*compression));
  LUMIVARE_READ_INTO(manifest.error, record.optional_string("error"));
  return manifest;
}

#undef LUMIVARE_READ_INTO

}  // namespace

std::expected<CaptureManifest, ManifestRefusal> parse_capture_manifest(std::string_view bytes) {
  // Unknown members may repeat and are skipped; repeated members of the
  // record are marked by the parser and refused by the record reader.
  auto parsed = parse_strict_json(bytes, StrictJsonLimits{.duplicates = DuplicateMembers::mark});
  if (!parsed) return std::unexpected(ManifestRefusal{std::move(parsed.error().description)});
  auto top = read_record(*parsed);
  if (!top) return std::unexpected(ManifestRefusal{std::move(top.error())});
  auto manifest = read_manifest(*top);
  if (!manifest) return std::unexpected(ManifestRefusal{std::move(manifest.error())});
  return std::move(*manifest);
}

}  // namespace lumivare::capture
