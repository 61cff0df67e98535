/*
 * Builds the start and complete requests of a multipart upload and turns the replies into changes
 * of the recording's record. A start reply becomes a plan, which is attached once, gathers
 * confirmed parts and must pass validate_upload_plan before the complete body is built. Checks
 * stop at the first value that does not fit. Changes to an attached plan first compare its ids, so
 * a result that belongs to another plan cannot alter it.
 */
#include "capture/upload/upload_plan.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "base/crypto.hpp"
#include "base/json_members.hpp"
#include "base/pass_on.hpp"
#include "base/text.hpp"
#include "capture/store/capture_progress.hpp"
#include "capture/store/capture_recovery.hpp"
#include "capture/upload/upload_errors.hpp"

namespace lumivare::capture {
namespace {

using json = nlohmann::json;

// The one upload path accepted for a recording. Replies and stored plans must match it exactly, so
// the service cannot point the parts elsewhere.
std::string part_url_for(std::string_view recording_id) { return "/api/uploads/" + std::string(recording_id) + "/raw"; }

// An unsigned integer member (a JSON number of the unsigned kind: a float
// such as 16777216.0 or a negative number is refused).
std::optional<std::uint64_t> unsigned_member(const json& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number_unsigned()) return std::nullopt;
  return found->get<std::uint64_t>();
}

}  // namespace

Result<void> check_start_fields(const CaptureManifest& record) {
  if (!is_uuid_text(record.id)) return upload_errors::upload_invalid();
  const std::string_view title = trim_unicode_whitespace(record.title);
  // Length is counted in UTF-16 units, so a character outside the basic plane counts twice: 121
  // such emoji make 242 units and are refused. A title of spaces alone trims to empty and is
  // refused too.
  if (title.empty() || utf16_length(title) > 240) return upload_errors::upload_invalid();
  // Below 2^53 a double holds each whole number exactly, so the value survives JSON readers that
  // use doubles.
  if (record.durationMs >= kMaxDurationMs) return upload_errors::upload_invalid();
  if (record.projectId && !is_uuid_text(*record.projectId)) return upload_errors::upload_invalid();
  return {};
}

Result<json> build_upload_start_body(const CaptureManifest& record) {
  const auto asset = effective_capture_asset(record);
  if (!asset || !upload_asset_is_valid(*asset)) return upload_errors::upload_invalid();
  json body = json::object();
  body["clientCaptureId"] = record.id;
  body["contentType"] = asset->contentType;
  body["durationHintMs"] = record.durationMs;
  // The name comes from the record id, not the title. Any content type other than audio/ogg gets
  // the .wav ending.
  body["filename"] = record.id + (asset->contentType == "audio/ogg" ? ".opus" : ".wav");
  body["inputType"] = "audio";
  // Only a request: the plan uses the part size from the reply, which validate_upload_plan holds
  // to its limits.
  body["partSizeBytes"] = kRequestedPartSizeBytes;
  if (record.projectId) body["projectId"] = *record.projectId;
  body["sizeBytes"] = asset->sizeBytes;
  body["title"] = record.title;
  return body;
}

Result<std::string> json_required_string(const json& object, std::string_view key) {
  const std::string* text = json_string_at(object, key);
  if (text == nullptr || text->empty()) return upload_errors::upload_invalid();
  return *text;
}

// Checks the form of the reply only. Part size limits and the count against the file's size are
// left to validate_upload_plan, which knows the total bytes.
Result<UploadPlan> plan_from_start_reply(const json& reply) {
  auto recording_id = json_required_string(reply, "recordingId");
  if (!recording_id) return pass_on(recording_id);
  auto job_id = json_required_string(reply, "jobId");
  if (!job_id) return pass_on(job_id);
  if (!is_uuid_text(*recording_id) || !is_uuid_text(*job_id)) return upload_errors::upload_invalid();
  if (!json_string_is(reply, "uploadMode", "worker-multipart")) return upload_errors::upload_invalid();
  auto upload_id = json_required_string(reply, "uploadId");
  if (!upload_id) return pass_on(upload_id);
  if (upload_id->size() > kMaxUploadIdBytes) return upload_errors::upload_invalid();
  auto upload_url = json_required_string(reply, "uploadUrl");
  if (!upload_url) return pass_on(upload_url);
  if (*upload_url != part_url_for(*recording_id)) return upload_errors::upload_invalid();
  const auto part_size = unsigned_member(reply, "partSizeBytes");
  if (!part_size) return upload_errors::upload_invalid();
  const auto part_count = unsigned_member(reply, "partCount");
  // Tested before the cast below, which would otherwise wrap: 4294967297 would become a count of
  // 1.
  if (!part_count || *part_count > std::numeric_limits<std::uint32_t>::max()) return upload_errors::upload_invalid();

  UploadPlan plan;
  plan.recordingId = std::move(*recording_id);
  plan.jobId = std::move(*job_id);
  plan.uploadId = std::move(*upload_id);
  plan.uploadUrl = std::move(*upload_url);
  plan.partSizeBytes = *part_size;
  plan.partCount = static_cast<std::uint32_t>(*part_count);
  return plan;
}

Result<void> validate_upload_plan(const CaptureUpload& plan, std::uint64_t total_bytes) {
  if (total_bytes == 0) return upload_errors::upload_invalid();
  // The lower limit also keeps the division below from dividing by zero.
  if (plan.partSizeBytes < kMinPartSizeBytes || plan.partSizeBytes > kMaxPartSizeBytes)
    return upload_errors::upload_invalid();
  if (plan.partCount < 1 || plan.partCount > kMaxPartCount) return upload_errors::upload_invalid();
  // Rounds up without adding to total_bytes, so it cannot overflow. For 40,000,000 bytes in parts
  // of 16,777,216, the quotient is 2 with a remainder, so 3 parts are expected.
  const std::uint64_t expected = total_bytes / plan.partSizeBytes + (total_bytes % plan.partSizeBytes != 0 ? 1 : 0);
  if (expected != plan.partCount) return upload_errors::upload_invalid();
  if (plan.uploadUrl != part_url_for(plan.recordingId)) return upload_errors::upload_invalid();
  if (!is_uuid_text(plan.recordingId) || !is_uuid_text(plan.jobId)) return upload_errors::upload_invalid();
  if (plan.uploadId.empty() || plan.uploadId.size() > kMaxUploadIdBytes) return upload_errors::upload_invalid();
  std::uint32_t previous = 0;
  for (const CapturePart& part : plan.parts) {
    // Numbers must rise strictly from 1, which refuses part 0, duplicates and wrong order. Gaps
    // are allowed, since an unfinished upload may hold parts 1 and 3 of 3.
    if (part.partNumber <= previous || part.partNumber > plan.partCount) return upload_errors::upload_invalid();
    if (trim_unicode_whitespace(part.etag).empty() || part.etag.size() > kMaxEtagBytes)
      return upload_errors::upload_invalid();
    previous = part.partNumber;
  }
  return {};
}

// Parts and the completed flag are left out, so a copy of the plan taken before more parts were
// confirmed still matches.
bool same_upload_plan(const CaptureUpload& a, const CaptureUpload& b) noexcept {
  return a.recordingId == b.recordingId && a.jobId == b.jobId && a.uploadId == b.uploadId;
}

Result<json> build_upload_complete_body(const CaptureUpload& plan, std::uint64_t total_bytes,
                                        std::uint64_t duration_ms) {
  if (auto valid = validate_upload_plan(plan, total_bytes); !valid) return pass_on(valid);
  // The validated parts already rise within 1..partCount, so a full count leaves no gap. Parts 1
  // and 3 of 3 fail here with two entries.
  if (plan.parts.size() != plan.partCount) return fail(upload_errors::capture_parts_missing);
  json parts = json::array();
  for (std::size_t i = 0; i < plan.parts.size(); ++i) {
    if (plan.parts[i].partNumber != i + 1) return fail(upload_errors::capture_parts_missing);
    parts.push_back(json{{"etag", plan.parts[i].etag}, {"partNumber", plan.parts[i].partNumber}});
  }
  json body = json::object();
  body["durationMs"] = duration_ms;
  body["jobId"] = plan.jobId;
  body["parts"] = std::move(parts);
  body["recordingId"] = plan.recordingId;
  body["uploadId"] = plan.uploadId;
  return body;
}

Result<void> check_complete_reply(const json& reply, const CaptureUpload& plan) {
  if (!reply.is_object()) return upload_errors::upload_invalid();
  const auto ok = reply.find("ok");
  // The type is tested first because get<bool> throws on any other type; a text "true" is refused.
  if (ok == reply.end() || !ok->is_boolean() || !ok->get<bool>()) return upload_errors::upload_invalid();
  if (!json_string_is(reply, "jobId", plan.jobId)) return upload_errors::upload_invalid();
  const std::string* recording = json_string_at(reply, "recordingId");
  if (recording != nullptr && *recording != plan.recordingId) return upload_errors::upload_invalid();
  return {};
}

void mark_uploading(CaptureManifest& record) {
  record.state = CaptureState::uploading;
  record.error.reset();
}

// Allowed only while no plan is attached. State and error are left alone.
Result<void> mark_admission_attempted(CaptureManifest& record) {
  if (record.upload) return upload_errors::upload_invalid();
  record.admissionAttempted = true;
  return {};
}

// An attached plan is never replaced here, so its confirmed parts cannot be lost to a second start
// reply.
Result<void> attach_upload_plan(CaptureManifest& record, const UploadPlan& plan) {
  if (record.upload) return upload_errors::upload_invalid();
  record.upload = plan;
  mark_uploading(record);
  return {};
}

Result<void> record_confirmed_part(CaptureManifest& record, const CaptureUpload& plan, std::uint32_t part_number,
                                   std::string_view etag) {
  if (!record.upload || !same_upload_plan(*record.upload, plan)) return upload_errors::upload_invalid();
  auto& parts = record.upload->parts;
  // Drops an earlier entry for this part, so confirming it twice keeps one entry with the latest
  // etag.
  std::erase_if(parts, [part_number](const CapturePart& part) { return part.partNumber == part_number; });
  parts.push_back(CapturePart{part_number, std::string(etag)});
  // Parts may be confirmed out of order, and validate_upload_plan needs them rising: 1, 3, then 2
  // is stored as 1, 2, 3.
  std::stable_sort(parts.begin(), parts.end(),
                   [](const CapturePart& a, const CapturePart& b) { return a.partNumber < b.partNumber; });
  return {};
}

Result<void> complete_upload_plan(CaptureManifest& record, const CaptureUpload& plan) {
  if (!record.upload || !same_upload_plan(*record.upload, plan)) return upload_errors::upload_invalid();
  // This flag, not the state, is what pause and retry read to know that the transfer is over.
  record.upload->completed = true;
  record.state = CaptureState::processing;
  record.error.reset();
  return {};
}

}  // namespace lumivare::capture
