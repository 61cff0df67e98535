#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/atomic_file.hpp"
#include "base/errors.hpp"
#include "base/json_writer.hpp"
#include "base/unique_fd.hpp"
#include "capture/store/capture_manifest.hpp"

namespace lumivare::capture {
namespace {

void write_owner(JsonWriter& out, const CaptureOwner& owner) {
  out.begin_object();
  out.key("apiOrigin").string(owner.apiOrigin);
  out.key("accountId").string(owner.accountId);
  out.key("userId").string(owner.userId);
  out.end_object();
}

void write_marker(JsonWriter& out, const CaptureMarker& marker) {
  out.begin_object();
  out.key("id").string(marker.id);
  out.key("atMs").u64(marker.atMs);
  out.key("label").optional_string(marker.label);
  out.key("createdAt").string(marker.createdAt);
  out.key("synced").boolean(marker.synced);
  out.end_object();
}

void write_processing(JsonWriter& out, const CaptureProcessing& processing) {
  out.begin_object();
  out.key("stage").string(processing.stage);
  // optional_f64 writes null for NaN and the infinities as well.
  out.key("progressPct").optional_f64(processing.progressPct);
  out.key("checkedAt").string(processing.checkedAt);
  out.end_object();
}

void write_upload(JsonWriter& out, const CaptureUpload& upload) {
  out.begin_object();
  out.key("recordingId").string(upload.recordingId);
  out.key("jobId").string(upload.jobId);
  out.key("uploadId").string(upload.uploadId);
  out.key("uploadUrl").string(upload.uploadUrl);
  out.key("partSizeBytes").u64(upload.partSizeBytes);
  out.key("partCount").u64(upload.partCount);
  out.key("parts").begin_array();
  for (const CapturePart& part : upload.parts) {
    out.begin_object();
    out.key("partNumber").u64(part.partNumber);
    out.key("etag").string(part.etag);
    out.end_object();
  }
  out.end_array();
  out.key("completed").boolean(upload.completed);
  out.key("processing");
  if (upload.processing) {
    write_processing(out, *upload.processing);
  } else {
    out.null();
  }
  out.end_object();
}

void write_asset(JsonWriter& out, const CaptureAsset& asset) {
  out.begin_object();
  out.key("format").string(asset_format_word(asset.format));
  out.key("fileName").string(asset.fileName);
  out.key("contentType").string(asset.contentType);
  out.key("sizeBytes").u64(asset.sizeBytes);
  out.key("sha256").string(asset.sha256);
  out.key("sampleRate").u64(asset.sampleRate);
  out.key("channels").u64(asset.channels);
  out.key("durationMs").u64(asset.durationMs);
  out.end_object();
}

// The target must be a regular file when anything is reachable there. A
// link is refused when it leads somewhere (the write would replace the link,
// not what it points to, and the caller may have meant that file), and is
// fine when it leads nowhere: the rename then puts a regular file in its
// place.
Result<void> check_manifest_target(const std::filesystem::path& target) {
  UniqueFd entry(::open(target.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!entry) {
    if (errno == ENOENT) return {};
    return fail(errors::capture_storage_unavailable);
  }
  struct stat own {};
  if (::fstat(entry.get(), &own) != 0) return fail(errors::capture_storage_unavailable);
  if (S_ISREG(own.st_mode)) return {};
  if (S_ISLNK(own.st_mode)) {
    struct stat followed {};
    if (::stat(target.c_str(), &followed) != 0 && (errno == ENOENT || errno == ENOTDIR || errno == ELOOP)) return {};
  }
  return fail(errors::capture_storage_unavailable);
}

}  // namespace

std::string encode_capture_manifest(const CaptureManifest& record) {
  JsonWriter out(128);
  out.begin_object();
  out.key("version").u64(record.version);
  out.key("id").string(record.id);
  out.key("owner");
  write_owner(out, record.owner);
  out.key("title").string(record.title);
  out.key("state").string(record.state.word());
  out.key("createdAt").string(record.createdAt);
  out.key("updatedAt").string(record.updatedAt);
  out.key("durationMs").u64(record.durationMs);
  out.key("sizeBytes").u64(record.sizeBytes);
  out.key("sampleRate").u64(record.sampleRate);
  out.key("channels").u64(record.channels);
  out.key("deviceName").string(record.deviceName);
  out.key("mediaSha256").optional_string(record.mediaSha256);
  out.key("projectId").optional_string(record.projectId);
  out.key("markers").begin_array();
  for (const CaptureMarker& marker : record.markers) write_marker(out, marker);
  out.end_array();
  out.key("upload");
  if (record.upload) {
    write_upload(out, *record.upload);
  } else {
    out.null();
  }
  out.key("admissionAttempted").boolean(record.admissionAttempted);
  out.key("liveRequested").boolean(record.liveRequested);
  out.key("asset");
  if (record.asset) {
    write_asset(out, *record.asset);
  } else {
    out.null();
  }
  out.key("compression").begin_object();
  out.key("state").string(compression_state_word(record.compression.state));
  out.key("error").optional_string(record.compression.error);
  out.end_object();
  out.key("error").optional_string(record.error);
  out.end_object();
  return out.take();
}

AtomicWriteResult write_capture_manifest_reporting(const std::filesystem::path& captures_dir,
                                                   const CaptureManifest& record, const AtomicWriteSeams& seams) {
  const auto refused = [] {
    return std::unexpected(AtomicWriteFailure{new_command_error(errors::capture_storage_unavailable)});
  };
  const std::filesystem::path folder = captures_dir / record.id;
  {
    // O_NOFOLLOW makes a link in the folder's place fail to open, even one
    // that leads to a directory.
    UniqueFd directory(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!directory) return refused();
    struct stat info {};
    if (::fstat(directory.get(), &info) != 0 || !S_ISDIR(info.st_mode)) return refused();
  }
  const std::filesystem::path target = folder / "manifest.json";
  if (auto checked = check_manifest_target(target); !checked) {
    return std::unexpected(AtomicWriteFailure{std::move(checked.error())});
  }
  return write_json_atomically_reporting(target, encode_capture_manifest(record), seams);
}

Result<void> write_capture_manifest(const std::filesystem::path& captures_dir, const CaptureManifest& record,
                                    const AtomicWriteSeams& seams) {
  return plain_write_result(write_capture_manifest_reporting(captures_dir, record, seams));
}

}  // namespace lumivare::capture
