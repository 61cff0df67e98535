#pragma once
// The rules of the multipart exchange that touch neither the network nor
// the media file: the checks a recording passes before the start request,
// the start and complete bodies, the plan read from the start reply and its
// validity test, the complete reply's check, and the record changes of each
// step (applied to a copy inside the guarded update).

#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/command_error.hpp"
#include "capture/store/capture_types.hpp"

namespace lumivare::capture {

inline constexpr std::uint64_t kRequestedPartSizeBytes = 16'777'216;
inline constexpr std::uint64_t kMinPartSizeBytes = 5'242'880;
inline constexpr std::uint64_t kMaxPartSizeBytes = 67'108'864;
inline constexpr std::uint32_t kMaxPartCount = 10'000;
inline constexpr std::size_t kMaxUploadIdBytes = 1024;
inline constexpr std::size_t kMaxEtagBytes = 256;
inline constexpr std::uint64_t kMaxDurationMs = 9'007'199'254'740'992ULL;  // 2^53, excluded

// A plan while it is built from the start reply; once attached it is the
// record's CaptureUpload.
using UploadPlan = CaptureUpload;

// The record's id is a UUID, its trimmed title 1 to 240 UTF-16 units, its
// duration below 2^53 and its project absent or a UUID.
Result<void> check_start_fields(const CaptureManifest& record);

// The start request's body (members sorted; no projectId member without a
// project).
Result<nlohmann::json> build_upload_start_body(const CaptureManifest& record);

// The member's text when it is a non-empty JSON string.
Result<std::string> json_required_string(const nlohmann::json& object, std::string_view key);

// The plan the start reply describes, texts as received.
Result<UploadPlan> plan_from_start_reply(const nlohmann::json& reply);

// The plan test: sizes, count against `total_bytes`, the part URL, the ids
// and the confirmed parts.
Result<void> validate_upload_plan(const CaptureUpload& plan, std::uint64_t total_bytes);

// Equal recordingId, jobId and uploadId.
bool same_upload_plan(const CaptureUpload& a, const CaptureUpload& b) noexcept;

// The complete request's body; capture_parts_missing unless the plan holds
// exactly the parts 1..partCount.
Result<nlohmann::json> build_upload_complete_body(const CaptureUpload& plan, std::uint64_t total_bytes,
                                                  std::uint64_t duration_ms);

// ok true, the plan's jobId, and the plan's recordingId when one is given.
Result<void> check_complete_reply(const nlohmann::json& reply, const CaptureUpload& plan);

// The record changes of the transfer.
void mark_uploading(CaptureManifest& record);
Result<void> mark_admission_attempted(CaptureManifest& record);
Result<void> attach_upload_plan(CaptureManifest& record, const UploadPlan& plan);
Result<void> record_confirmed_part(CaptureManifest& record, const CaptureUpload& plan, std::uint32_t part_number,
                                   std::string_view etag);
Result<void> complete_upload_plan(CaptureManifest& record, const CaptureUpload& plan);

}  // namespace lumivare::capture
