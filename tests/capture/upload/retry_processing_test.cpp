// capture_retry_processing against the fake service: who may ask, which
// records may be sent, the checks of the reply, and the hand-over to the
// upload task.

#include "upload_fixture.hpp"

namespace lumivare::capture::testing {
namespace {

using json = nlohmann::json;
using lumivare::testing::FakeResponse;

class RetryProcessingTest : public UploadTest {
 protected:
  // A recording whose upload completed and whose processing failed.
  CaptureManifest processed(CaptureManifest record, const std::string& recording_id, const std::string& job_id) {
    record.error = "Processing could not finish. Your local recording is safe. Retry processing when you are ready.";
    return with_completed_plan(std::move(record), "processing_failed", recording_id, job_id, "up-1");
  }

  static std::string retry_path(const std::string& recording_id) {
    return "/api/recordings/" + recording_id + "/process/retry";
  }
};

TEST_F(RetryProcessingTest, HandsTheNewJobToTheUploadTask) {
  CaptureManifest record = saved_recording(1000);
  const auto expected = uploads.expect_recording(record.id);
  record = processed(record, expected.recording_id, expected.job_id);
  const std::string new_job = "{" + *uuid_v4() + "}";
  service.on(
      "POST", retry_path(expected.recording_id),
      FakeResponse::json(
          200,
          {{"recordingId", expected.recording_id}, {"jobId", new_job}, {"coreStatus", "READY"}, {"status", "queued"}}));
  uploads.script_job(expected, {{{"jobId", new_job}, {"status", "completed"}, {"coreStatus", "ready"}}});
  // The upload work it starts polls the job at once and would make the
  // record ready; the reply reads the record after that start, so the poll
  // is held until the reply is in.
  const auto poll_held = std::make_shared<lumivare::testing::Gate>();
  uploads.hold_next_job_poll(expected, poll_held);
  CallAnswer answer = call("capture_retry_processing", {{"id", record.id}});
  poll_held->open();
  ASSERT_TRUE(answer.resolved) << answer.value.dump();
  EXPECT_EQ(answer.value["state"], "processing") << "only coreStatus \"ready\" exactly means ready";
  EXPECT_TRUE(answer.value["error"].is_null());
  EXPECT_EQ(answer.value["processing"]["stage"], "queued");
  const auto posts = service.requests_to(retry_path(expected.recording_id));
  ASSERT_EQ(posts.size(), 1U);
  EXPECT_EQ(posts[0].body, "{}");
  // The task follows the new job to the end.
  ASSERT_TRUE(wait_for_state(record.id, "ready"));
  EXPECT_EQ(stored(record.id).upload->jobId, new_job);
}

TEST_F(RetryProcessingTest, RefusesWithoutSendingAnything) {
  const std::string recording_id = *uuid_v4();
  const CaptureManifest done = processed(saved_recording(1000), recording_id, *uuid_v4());

  change_slot([](auto& slot) { slot.session->role = "member"; });
  CallAnswer answer = call("capture_retry_processing", {{"id", done.id}});
  EXPECT_EQ(answer.value["code"], "forbidden");
  EXPECT_EQ(answer.value["message"],
            "Ask a workspace owner or admin to retry processing. Your local recording remains saved.");
  change_slot([](auto& slot) { slot.session->role = "admin"; });

  const CaptureManifest never_uploaded = saved_recording(1000);
  answer = call("capture_retry_processing", {{"id", never_uploaded.id}});
  EXPECT_EQ(answer.value["code"], "capture_upload_invalid");

  // A stored id that is not a UUID never reaches a path.
  for (const std::string tampered : {"../../uploads/start?x=", "abc"}) {
    const CaptureManifest record = processed(saved_recording(1000), tampered, *uuid_v4());
    answer = call("capture_retry_processing", {{"id", record.id}});
    EXPECT_EQ(answer.value["code"], "capture_upload_invalid") << tampered;
  }
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(RetryProcessingTest, ABadReplyLeavesTheRecordAsItWas) {
  const std::string recording_id = *uuid_v4();
  for (const json& reply : {json{{"recordingId", *uuid_v4()}, {"jobId", *uuid_v4()}},
                            json{{"recordingId", recording_id}, {"jobId", "job-2"}}}) {
    const CaptureManifest record = processed(saved_recording(1000), recording_id, *uuid_v4());
    service.on("POST", retry_path(recording_id), FakeResponse::json(200, reply));
    CallAnswer answer = call("capture_retry_processing", {{"id", record.id}});
    EXPECT_EQ(answer.value["code"], "capture_upload_invalid") << reply.dump();
    EXPECT_EQ(stored(record.id), record) << reply.dump();
  }
  EXPECT_EQ(tasks_running(), 0U);
}

}  // namespace
}  // namespace lumivare::capture::testing
