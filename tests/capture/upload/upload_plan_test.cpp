// The plan and body rules, the job replies and the failure mapping, as
// plain functions.

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "base/strict_json.hpp"
#include "capture/store/store_test_support.hpp"
#include "capture/upload/processing_follow.hpp"
#include "capture/upload/upload_plan.hpp"
#include "capture/upload/upload_shared.hpp"
#include "capture/upload/upload_task.hpp"

namespace lumivare::capture::testing {
namespace {

using json = nlohmann::json;

constexpr const char* kRecordingId = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
// The braced upper-case id in PlanTestTable has these same digits, while the one in JobStatusTable
// ends in 355F and so names a different job.
constexpr const char* kJobId = "6fa459ea-ee8a-3ca4-894e-db77e160355e";

// An acceptable reply that StartReplyTable alters one member at a time. Its upload URL is built
// from the recording id, a link the plan checks insist on.
json start_reply() {
  return {{"recordingId", kRecordingId},
          {"jobId", kJobId},
          {"uploadMode", "worker-multipart"},
          {"uploadId", "up-1"},
          {"uploadUrl", std::string("/api/uploads/") + kRecordingId + "/raw"},
          {"partSizeBytes", 16777216},
          {"partCount", 1}};
}

// The reply as the strict reader gives it, so number kinds are kept.
json strict(const std::string& text) { return *parse_strict_json(text); }

// Builds a plan with no confirmed parts. Only the part size and count vary, so a test can pair
// them with a file size of its choice.
CaptureUpload plan_of(std::uint64_t part_size, std::uint32_t count) {
  CaptureUpload plan;
  plan.recordingId = kRecordingId;
  plan.jobId = kJobId;
  plan.uploadId = "up-1";
  plan.uploadUrl = std::string("/api/uploads/") + kRecordingId + "/raw";
  plan.partSizeBytes = part_size;
  plan.partCount = count;
  return plan;
}

// A record ready for upload, whose own size, rate, duration and hash agree with those of its
// asset. The title is not set here: it comes from new_record, and StartFieldsAndBody relies on it.
CaptureManifest saved_record() {
  CaptureManifest record = new_record(new_id());
  record.state = "saved_local";
  record.durationMs = 60000;
  record.sizeBytes = 20'000'000;
  record.sampleRate = 16000;
  record.mediaSha256 = std::string(64, 'a');
  CaptureAsset asset;
  asset.format = AssetFormat::wav;
  asset.fileName = "audio.wav";
  asset.contentType = "audio/wav";
  asset.sizeBytes = 20'000'000;
  asset.sha256 = std::string(64, 'a');
  asset.sampleRate = 16000;
  asset.channels = 1;
  asset.durationMs = 60000;
  record.asset = asset;
  record.compression.state = CompressionState::ready;
  return record;
}

// The stated count must equal the file size divided by the part size, rounded up: 16777217 bytes
// in parts of 16777216 need 2. Part sizes run from 5242880 to 67108864 and counts from 1 to 10000,
// ends included. The cases beyond those limits keep count and size consistent, so the limit alone
// can refuse them.
TEST(UploadPlanTest, PlanTestTable) {
  struct Case {
    const char* name;
    std::uint64_t part_size;
    std::uint32_t count;
    std::uint64_t total;
    bool valid;
  };
  const Case cases[] = {
      {"exactly one part", 16777216, 1, 16777216, true},
      {"one byte more is two parts", 16777216, 2, 16777217, true},
      {"too many parts stated", 16777216, 2, 16777216, false},
      {"smallest part size", 5242880, 1, 5242880, true},
      {"largest part size", 67108864, 1, 67108864, true},
      {"part size too small", 5242879, 1, 5242879, false},
      {"part size too large", 67108865, 1, 67108865, false},
      {"10000 parts", 5242880, 10000, 5242880ULL * 10000, true},
      {"10001 parts", 5242880, 10001, 5242880ULL * 10001, false},
      {"empty file", 5242880, 1, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validate_upload_plan(plan_of(c.part_size, c.count), c.total).has_value(), c.valid) << c.name;
  }
  // The size and count are right here; the URL is refused because it carries the upload id where
  // the recording id belongs.
  CaptureUpload wrong_url = plan_of(16777216, 1);
  wrong_url.uploadUrl = "/api/uploads/up-1/raw";
  EXPECT_FALSE(validate_upload_plan(wrong_url, 16777216));
  CaptureUpload out_of_order = plan_of(5242880, 3);
  // Both part numbers lie within the three planned, so it is their descending order that is
  // refused.
  out_of_order.parts = {{2, "b"}, {1, "a"}};
  EXPECT_FALSE(validate_upload_plan(out_of_order, 5242880ULL * 3));
  CaptureUpload blank_etag = plan_of(5242880, 3);
  // An etag made up of blanks counts as missing.
  blank_etag.parts = {{1, "  "}};
  EXPECT_FALSE(validate_upload_plan(blank_etag, 5242880ULL * 3));
  CaptureUpload braced = plan_of(16777216, 1);
  // Braces and upper case are an accepted spelling of a UUID.
  braced.jobId = "{6FA459EA-EE8A-3CA4-894E-DB77E160355E}";
  EXPECT_TRUE(validate_upload_plan(braced, 16777216));
}

TEST(UploadPlanTest, StartReplyTable) {
  struct Case {
    const char* name;
    std::string reply;  // the start reply with one member replaced
    bool valid;
  };
  const std::string base = start_reply().dump();
  // Takes the new value as JSON text, so a string needs its own inner quotes. The reply goes back
  // to text so that the strict reader sees 16777216.0 as a float, which it would not be refused
  // for if only its value counted.
  const auto with = [](const char* key, const std::string& value_json) {
    json reply = start_reply();
    reply[key] = json::parse(value_json);
    return reply.dump();
  };
  const Case cases[] = {
      {"as given", base, true},
      {"part size as a float", with("partSizeBytes", "16777216.0"), false},
      {"negative part size", with("partSizeBytes", "-1"), false},
      {"part count 2^32", with("partCount", "4294967296"), false},
      {"mode with a trailing blank", with("uploadMode", "\"worker-multipart \""), false},
      {"other mode", with("uploadMode", "\"worker-proxy\""), false},
      {"url from the upload id", with("uploadUrl", "\"/api/uploads/up-1/raw\""), false},
      {"empty upload id", with("uploadId", "\"\""), false},
      {"1024-byte upload id", with("uploadId", "\"" + std::string(1024, 'u') + "\""), true},
      {"1025-byte upload id", with("uploadId", "\"" + std::string(1025, 'u') + "\""), false},
      {"job id not a UUID", with("jobId", "\"job-1\""), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plan_from_start_reply(strict(c.reply)).has_value(), c.valid) << c.name;
  }
}

TEST(UploadPlanTest, StartFieldsAndBody) {
  CaptureManifest record = saved_record();
  EXPECT_TRUE(check_start_fields(record));
  auto body = build_upload_start_body(record);
  ASSERT_TRUE(body);
  EXPECT_FALSE(body->contains("projectId"));
  // Comparing the dumped text also tells 60000 from 60000.0, which json's own equality treats as
  // the same. Member order cannot matter, since json keeps its keys sorted.
  EXPECT_EQ(body->dump(), json({{"clientCaptureId", record.id},
                                {"contentType", "audio/wav"},
                                {"durationHintMs", 60000},
                                {"filename", record.id + ".wav"},
                                {"inputType", "audio"},
                                {"partSizeBytes", 16777216},
                                {"sizeBytes", 20000000},
                                {"title", "Weekly sync"}})
                              .dump());

  struct Case {
    const char* name;
    std::string title;
    std::uint64_t duration;
    bool valid;
  };
  // The title limit is 240 units after the outer blanks are dropped, so the first title passes
  // although it is 243 characters long. The largest duration is 2^53 - 1, the end of the range in
  // which a double holds every integer exactly.
  const Case cases[] = {
      {"240 units", "  " + std::string(240, 't') + " ", 1, true},
      {"241 units", std::string(241, 't'), 1, false},
      {"only blanks", "   ", 1, false},
      {"largest duration", "t", 9007199254740991ULL, true},
      {"duration 2^53", "t", 9007199254740992ULL, false},
  };
  for (const Case& c : cases) {
    record.title = c.title;
    record.durationMs = c.duration;
    EXPECT_EQ(check_start_fields(record).has_value(), c.valid) << c.name;
  }
  record.title = "  spaced  ";
  // The last case left a duration of 2^53 in the shared record, so a valid one is put back before
  // the body is built.
  record.durationMs = 1;
  // Outer blanks are ignored when the title is measured but are still sent.
  EXPECT_EQ(build_upload_start_body(record)->at("title"), "  spaced  ");
}

TEST(UploadPlanTest, ConfirmedPartsAndCompleteBody) {
  CaptureManifest record = saved_record();
  const CaptureUpload plan = plan_of(5242880, 3);
  ASSERT_TRUE(attach_upload_plan(record, plan));
  EXPECT_FALSE(attach_upload_plan(record, plan)) << "a plan is never replaced";
  // Confirmed out of order on purpose: parts can finish in any order, yet the list must stay
  // ascending, as validate_upload_plan requires.
  for (const std::uint32_t number : {3U, 1U, 2U}) ASSERT_TRUE(record_confirmed_part(record, plan, number, "e"));
  // Confirming part 2 again replaces its etag in place, so the list still has three entries.
  ASSERT_TRUE(record_confirmed_part(record, plan, 2, "newer"));
  ASSERT_EQ(record.upload->parts.size(), 3U);
  EXPECT_EQ(record.upload->parts[0].partNumber, 1U);
  EXPECT_EQ(record.upload->parts[1].etag, "newer");
  EXPECT_EQ(record.upload->parts[2].partNumber, 3U);

  CaptureUpload other = plan;
  // A confirmation made under a plan with another upload id must not be mixed into the stored one.
  other.uploadId = "up-2";
  EXPECT_FALSE(record_confirmed_part(record, other, 1, "e"));

  CaptureUpload gapped = plan;
  // Part 2 of three is absent, so no body is built and the caller gets capture_parts_missing.
  gapped.parts = {{1, "a"}, {3, "c"}};
  auto missing = build_upload_complete_body(gapped, 5242880ULL * 3, 1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "capture_parts_missing");
  auto complete = build_upload_complete_body(record.upload.value(), 5242880ULL * 3, 42);
  ASSERT_TRUE(complete);
  // Index 1 holds part 2, with the etag that replaced the first one.
  EXPECT_EQ(complete->at("parts")[1].dump(), R"({"etag":"newer","partNumber":2})");
}

// ok must be the boolean true and the job id must match the plan. The recording id is compared
// only when it is a string: 5 is passed over, while "x" is a mismatch.
TEST(UploadPlanTest, CompleteReplyTable) {
  const CaptureUpload plan = plan_of(16777216, 1);
  struct Case {
    const char* name;
    json reply;
    bool valid;
  };
  const Case cases[] = {
      {"no recording id", {{"ok", true}, {"jobId", kJobId}}, true},
      {"same recording id", {{"ok", true}, {"jobId", kJobId}, {"recordingId", kRecordingId}}, true},
      {"recording id not a string", {{"ok", true}, {"jobId", kJobId}, {"recordingId", 5}}, true},
      {"other recording id", {{"ok", true}, {"jobId", kJobId}, {"recordingId", "x"}}, false},
      {"ok as a string", {{"ok", "true"}, {"jobId", kJobId}}, false},
      {"other job", {{"ok", true}, {"jobId", "other"}}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(check_complete_reply(c.reply, plan).has_value(), c.valid) << c.name;
}

// The percentage is looked up under the service's own status word, not under the stage shown:
// "extracting" finds 40 although the stage becomes "summarizing". A figure outside 0 to 100, or
// one that is not a number, is dropped while the stage is kept. Words without a stage of their
// own, such as "uploaded", fall back to "processing".
TEST(UploadPlanTest, ProcessingProgressTable) {
  struct Case {
    const char* reply;
    const char* stage;
    std::optional<double> pct;
  };
  const Case cases[] = {
      {R"({"status":"extracting","stages":{"extracting":{"pct":40}}})", "summarizing", 40.0},
      {R"({"status":"decomposing"})", "preparing_audio", std::nullopt},
      {R"({"status":"uploaded"})", "processing", std::nullopt},
      {R"({"status":"completed","stages":{"completed":{"pct":100}}})", "ready", 100.0},
      {R"({"status":"queued","stages":{"queued":{"pct":100.5}}})", "queued", std::nullopt},
      {R"({"status":"queued","stages":{"queued":{"pct":-1}}})", "queued", std::nullopt},
      {R"({"status":"queued","stages":{"queued":{"pct":"50"}}})", "queued", std::nullopt},
      {R"({"status":"indexing","stages":{"indexing":{"pct":50.5}}})", "indexing", 50.5},
      {R"({"status":7,"stages":{"":{"pct":10}}})", "processing", 10.0},
  };
  for (const Case& c : cases) {
    const CaptureProcessing got = parse_processing_progress(strict(c.reply));
    EXPECT_EQ(got.stage, c.stage) << c.reply;
    EXPECT_EQ(got.progressPct, c.pct) << c.reply;
    EXPECT_FALSE(got.checkedAt.empty());
  }
}

// coreStatus outweighs status: "completed" with a failed core is a failure, and "transcribing"
// with a ready core is ready. Without it, "complete" means ready, but the status word "ready" does
// not and leaves the record processing.
TEST(UploadPlanTest, JobStatusTable) {
  struct Case {
    json reply;
    const char* state;
    bool has_error;
  };
  const Case cases[] = {
      {{{"status", "extracting"}}, "processing", false},
      {{{"status", "ready"}}, "processing", false},
      {{{"status", "completed"}, {"coreStatus", "failed"}}, "processing_failed", true},
      {{{"status", "transcribing"}, {"coreStatus", "ready"}}, "ready", false},
      {{{"status", "complete"}}, "ready", false},
      {{{"status", "failed"}}, "processing_failed", true},
  };
  CaptureManifest record = saved_record();
  CaptureUpload plan = plan_of(16777216, 1);
  plan.completed = true;
  for (const Case& c : cases) {
    // A fresh copy for each case, because parse_job_status changes the state, error and job id of
    // the record it is given.
    CaptureManifest copy = record;
    copy.upload = plan;
    json reply = c.reply;
    reply["recordingId"] = kRecordingId;
    // Differs from the plan's job id in its last digit. The record still holds the plan's job, so
    // the new id is taken over.
    reply["jobId"] = "{6FA459EA-EE8A-3CA4-894E-DB77E160355F}";
    ASSERT_TRUE(parse_job_status(copy, plan, reply)) << reply.dump();
    EXPECT_EQ(copy.state, c.state) << reply.dump();
    EXPECT_EQ(copy.error.has_value(), c.has_error) << reply.dump();
    EXPECT_EQ(copy.upload->jobId, "{6FA459EA-EE8A-3CA4-894E-DB77E160355F}") << "kept as received";
  }
  CaptureManifest copy = record;
  copy.upload = plan;
  EXPECT_FALSE(parse_job_status(copy, plan, {{"recordingId", "other"}, {"jobId", kJobId}, {"status", "queued"}}));
  // The recording matches here, but "job" is not a UUID, so the reply is refused.
  EXPECT_FALSE(parse_job_status(copy, plan, {{"recordingId", kRecordingId}, {"jobId", "job"}, {"status", "queued"}}));
  // A newer job stored meanwhile: the reply about the old one changes nothing.
  copy.upload->jobId = "9f2b5a1e-0000-4000-8000-000000000001";
  // A known starting state: had the "failed" reply been applied, it would read "processing_failed"
  // below.
  copy.state = "processing";
  // Succeeds without effect, so a caller cannot take the result alone as a sign that the record
  // changed.
  ASSERT_TRUE(parse_job_status(copy, plan, {{"recordingId", kRecordingId}, {"jobId", kJobId}, {"status", "failed"}}));
  EXPECT_EQ(copy.state, "processing");
}

// Cancellation decides the state first, even after a media change. Then a changed file gives
// failed_local, a retryable failure upload_waiting, and the remaining case, status 400,
// upload_failed. The message follows a separate rule: the media notice is kept, cancelled or not,
// while the "x" of the other failures gives way to the paused notice.
TEST(UploadPlanTest, UploadFailureTable) {
  struct Case {
    const char* name;
    bool cancelled;
    CommandError failure;
    const char* state;
    const char* error;
  };
  // The cases hold pointers into this string and the next, so both must outlive the table.
  const std::string paused_notice = "Upload paused. Your recording is saved on this computer. Resume it to try again.";
  const std::string media =
      "The saved recording changed after capture. Its upload was stopped to preserve your original recording.";
  const Case cases[] = {
      {"cancelled", true, {"network_unavailable", "x", {}, {}}, "upload_paused", paused_notice.c_str()},
      {"cancelled after a media change",
       true,
       {"capture_media_changed", media, {}, {}},
       "upload_paused",
       media.c_str()},
      {"media changed", false, {"capture_media_changed", media, {}, {}}, "failed_local", media.c_str()},
      {"dispatch failed", false, {"job_dispatch_failed", "x", {}, {}}, "upload_waiting", paused_notice.c_str()},
      {"503", false, {"request_failed", "x", 503, {}}, "upload_waiting", paused_notice.c_str()},
      {"408", false, {"request_failed", "x", 408, {}}, "upload_waiting", paused_notice.c_str()},
      {"429", false, {"request_failed", "x", 429, {}}, "upload_waiting", paused_notice.c_str()},
      {"400", false, {"request_failed", "x", 400, {}}, "upload_failed", paused_notice.c_str()},
  };
  for (const Case& c : cases) {
    runtime::CancellationToken token;
    if (c.cancelled) token.cancel();
    CaptureManifest copy = saved_record();
    apply_upload_failure(token, c.failure, copy);
    EXPECT_EQ(copy.state, c.state) << c.name;
    EXPECT_EQ(copy.error, std::optional<std::string>(c.error)) << c.name;
  }
}

TEST(UploadPlanTest, MarkerBatches) {
  CaptureManifest record = saved_record();
  record.durationMs = 1000;
  // m1 lies beyond the 1000 ms recording and is sent as 1000. m2 is already marked as sent, so it
  // is left out of the batch.
  record.markers = {{"m1", 5000, std::nullopt, "2026-01-01T00:00:00Z", false},
                    {"m2", 10, std::string("sent"), "2026-01-01T00:00:01Z", true}};
  auto batch = build_marker_batch(record);
  ASSERT_TRUE(batch);
  ASSERT_EQ(batch->markers.size(), 1U);
  EXPECT_EQ(batch->markers[0].dump(), R"({"atMs":1000,"createdAt":"2026-01-01T00:00:00Z","id":"m1","label":null})");
  EXPECT_EQ(batch->taken[0].atMs, 5000U) << "the stored position is kept";

  // A batch stops before the marker that would pass 65,536 bytes.
  record.markers.clear();
  // Two labels of 30000 characters fit below the limit, but a third would bring the labels alone
  // to 90000, so it is left for a later batch.
  for (int i = 0; i < 3; ++i) {
    record.markers.push_back({"m" + std::to_string(i), 0, std::string(30000, 'x'), "t", false});
  }
  batch = build_marker_batch(record);
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->markers.size(), 2U);
  // This marker cannot fit even in a batch of its own, so it is an error; an empty batch would
  // never get past it.
  record.markers = {{"big", 0, std::string(70000, 'x'), "t", false}};
  EXPECT_EQ(build_marker_batch(record).error().code, "capture_marker_too_large");
  // 201 entries that are tiny in bytes and share one id are refused with a different code than a
  // single oversized marker.
  record.markers.assign(201, CaptureMarker{"m", 0, std::nullopt, "t", false});
  EXPECT_EQ(build_marker_batch(record).error().code, "capture_upload_invalid");
}

// A failed job dispatch may be retried without any status, and a 503 whatever its code; a 400 may
// not.
TEST(UploadPlanTest, RetryRuleAndPaths) {
  EXPECT_TRUE(is_retryable_upload_error({"job_dispatch_failed", "", {}, {}}));
  EXPECT_TRUE(is_retryable_upload_error({"anything", "", 503, {}}));
  EXPECT_FALSE(is_retryable_upload_error({"request_failed", "", 400, {}}));
  // Only a UUID goes into a path; a stored id that is not one sends nothing.
  EXPECT_EQ(*upload_api_path("/api/jobs/", "{6FA459EA-EE8A-3CA4-894E-DB77E160355E}"),
            "/api/jobs/%7B6FA459EA-EE8A-3CA4-894E-DB77E160355E%7D");
  EXPECT_EQ(*upload_api_path("/api/recordings/", kRecordingId, "/job"),
            std::string("/api/recordings/") + kRecordingId + "/job");
  // These cover a climb out of the path, a UUID's beginning followed by one, an empty id and a
  // UUID prefix with nothing after it. Each must give an error and no path.
  for (const char* bad : {"../uploads/start", "1b4e28ba/../../x", "", "urn:uuid:"}) {
    EXPECT_EQ(upload_api_path("/api/recordings/", bad, "/job").error().code, "capture_upload_invalid") << bad;
  }
}

}  // namespace
}  // namespace lumivare::capture::testing
