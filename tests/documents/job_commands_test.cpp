/*
 * Runs the upload job commands against the fake service and checks what they answer, how they
 * change the job list and which requests they send. A test puts jobs straight into the list with
 * put_jobs, scripts the service's replies, runs a command through call and then reads a copy of
 * the job with state_of or job_by_id. Scripts and jobs must be in place before the call. A job's
 * active flag is the claim that keeps a second command off it, so several failure cases check that
 * it is clear afterwards. Requests and signals pile up within a test, so later checks compare
 * totals.
 */
#include "documents/job_commands.hpp"

#include <cstdio>

#include "documents/duplicate_decision.hpp"

#include "documents/document_uploads.hpp"
#include "documents/upload_fixture.hpp"

namespace lumivare::documents::test {
namespace {

using lumivare::testing::FakeResponse;

// A failed allocation before main ends the test program, as it should.
const std::string kDoc = kDocumentId;                   // NOLINT(cert-err58-cpp)
const std::string kDocPath = "/api/documents/" + kDoc;  // NOLINT(cert-err58-cpp)

// The stamp is passed by reference and moves to now when the turn is taken. An age of exactly 10 s
// is refused, while 10.001 s is granted.
TEST(RefreshTurnTest, StrictlyMoreThanTenSeconds) {
  const auto now = std::chrono::steady_clock::now();
  auto stamp = now - std::chrono::seconds(10);
  EXPECT_FALSE(take_refresh_turn(stamp, now));
  stamp = now - std::chrono::seconds(10) - std::chrono::milliseconds(1);
  EXPECT_TRUE(take_refresh_turn(stamp, now));
  EXPECT_EQ(stamp, now);
}

class JobCommandsTest : public UploadsTest {
 protected:
  // One minute is well past the ten seconds between refreshes, so the next listing asks the
  // service however recently the fixture was built.
  void allow_refresh() { DocumentUploadsTestAccess::move_last_refresh_back(*documents, std::chrono::minutes(1)); }
};

TEST_F(JobCommandsTest, ListingRefreshesProcessingDocumentsOnceInTenSeconds) {
  // This local hides the fixture member of the same name inside the test body. allow_refresh is a
  // method of the class, so it still reaches the member.
  const std::vector<std::string> documents = {kDocumentId, kOtherDocumentId, "9c8b7a65-4321-4fed-8cba-987654321000"};
  std::vector<UploadJob> list = {job("a", "processing", documents[0]), job("b", "processing", documents[1]),
                                 job("c", "processing", documents[2]), job("d", "processing")};
  // Shares its document with job a but belongs to another account. The service reports that
  // document as failed, so a refresh that matched jobs by document id alone would change this one
  // too.
  UploadJob foreign = job("e", "processing", documents[0]);
  foreign.accountId = "acct-2";
  list.push_back(foreign);
  put_jobs(list);
  // The status is understood under a data member, as here, and at the top level, as in the next
  // reply.
  service.on("GET", "/api/documents/" + documents[0], FakeResponse::json(200, {{"data", {{"status", "failed"}}}}));
  service.on("GET", "/api/documents/" + documents[1], FakeResponse::json(200, {{"status", "ready"}}));
  // documents[2] has no script: the fake answers 404.
  allow_refresh();
  auto listed = call("document_upload_jobs");
  ASSERT_TRUE(listed.resolved) << listed.value.dump();
  ASSERT_EQ(listed.value.size(), 4u);  // newest first, no other account's job
  // The listing reverses the stored order: d was the last of this account's jobs to go in and
  // comes out first.
  EXPECT_EQ(listed.value[0]["id"], "d");
  EXPECT_EQ(listed.value[3]["id"], "a");
  EXPECT_EQ(state_of("a"), "processing_failed");
  EXPECT_EQ(job_by_id("a")->error.value_or(""),
            "Document processing needs attention. Open the document library to inspect or retry extraction.");
  EXPECT_EQ(state_of("b"), "ready");
  EXPECT_FALSE(job_by_id("b")->error);
  // A 404 is not read as failed extraction, so c keeps waiting in its old state.
  EXPECT_EQ(state_of("c"), "processing");
  EXPECT_EQ(state_of("e"), "processing");
  EXPECT_EQ(service.requests().size(), 3u);  // the job without a document id is never asked for

  // This listing comes within ten seconds of the previous one, so it answers from the list and the
  // request total stays at 3.
  ASSERT_TRUE(call("document_upload_jobs").resolved);
  EXPECT_EQ(service.requests().size(), 3u);
}

// With twelve jobs in processing, one refresh asks about those at positions 0 to 9 of the stored
// list, in that order, and leaves 10 and 11 alone.
TEST_F(JobCommandsTest, OneRefreshAsksAboutTheTenOldest) {
  std::vector<UploadJob> list;
  for (int i = 0; i < 12; ++i) {
    char id[40];
    // The counter fills the last group with twelve digits, so the id keeps the UUID form without
    // which it would not be sent. The text is 36 characters plus the terminator, which fits the 40
    // bytes.
    std::snprintf(id, sizeof id, "0b8f5c2e-8a34-4c1b-9d5e-%012d", i);
    list.push_back(job("j" + std::to_string(i), "processing", std::string(id)));
  }
  put_jobs(list);
  allow_refresh();
  ASSERT_TRUE(call("document_upload_jobs").resolved);
  ASSERT_EQ(service.requests().size(), 10u);
  EXPECT_EQ(service.requests()[0].path, "/api/documents/0b8f5c2e-8a34-4c1b-9d5e-000000000000");
  EXPECT_EQ(service.requests()[9].path, "/api/documents/0b8f5c2e-8a34-4c1b-9d5e-000000000009");
}

// The session is checked before the job is looked up: no job has the id x, yet the answer is about
// signing in. Cancel has its own wording, the other two share one.
TEST_F(JobCommandsTest, SignedOutTextsByCommand) {
  change_slot([](service::SessionSlot& slot) { slot.session.reset(); });
  EXPECT_EQ(call("document_upload_jobs").value["message"], "Sign in to continue.");
  EXPECT_EQ(call("document_upload_remove", {{"id", "x"}}).value["message"], "Sign in to continue.");
  EXPECT_EQ(call("document_upload_cancel", {{"id", "x"}}).value["message"], "Sign in to upload a document.");
}

TEST_F(JobCommandsTest, CancelAndRemoveByState) {
  // The state alone would allow removal; the active flag is what makes the command refuse.
  UploadJob active = job("busy", "error");
  active.active = true;
  // Same account but a different user, which is enough for the commands to answer as if the job
  // did not exist.
  UploadJob foreign = job("theirs", "error");
  foreign.userId = "user-2";
  put_jobs({job("queued", "queued"), job("failed", "error"), job("ready", "ready"), active, foreign,
            job("again", "cancelled")});
  struct Case {
    std::string command;
    std::string id;
    std::string code;  // empty: succeeds
  };
  // The rows run in order on one list. The job ready is first refused by cancel and must still be
  // there for the last row to remove it. Cancelling a job that is already cancelled succeeds as
  // well.
  const std::vector<Case> cases = {
      {"document_upload_cancel", "ready", "upload_already_sent"},
      {"document_upload_cancel", "theirs", "upload_not_found"},
      {"document_upload_cancel", "failed", ""},
      {"document_upload_cancel", "again", ""},
      {"document_upload_remove", "queued", "upload_active"},
      {"document_upload_remove", "busy", "upload_active"},
      {"document_upload_remove", "theirs", "upload_not_found"},
      {"document_upload_remove", "ready", ""},
  };
  for (const Case& each : cases) {
    // Signals add up over the rows, so each row compares with the count taken just before its
    // call.
    const std::size_t signals = uploads_signals();
    auto answer = call(each.command, {{"id", each.id}});
    if (each.code.empty()) {
      EXPECT_TRUE(answer.resolved) << each.command << " " << each.id << answer.value.dump();
      EXPECT_EQ(answer.value, nullptr);
      // A successful cancel sends one signal and a successful remove sends none.
      EXPECT_EQ(uploads_signals(), signals + (each.command == "document_upload_cancel" ? 1 : 0));
    } else {
      EXPECT_EQ(answer.value["code"], each.code) << each.command << " " << each.id;
      EXPECT_EQ(uploads_signals(), signals);
    }
  }
  // The job was already in a failed state, and cancelling still replaces its error text and
  // cancels its token.
  EXPECT_EQ(job_by_id("failed")->error.value_or(""),
            "Local upload cancelled. Any previously received data follows server retention policy.");
  EXPECT_TRUE(job_by_id("failed")->cancelToken.is_cancelled());
  EXPECT_FALSE(job_by_id("ready"));
  // The removal must reach the queue file as well as the list in memory.
  EXPECT_EQ(queue_text().find("\"id\":\"ready\""), std::string::npos);
}

TEST_F(JobCommandsTest, ConfirmingADuplicateCompletesAgainAndIsClaimedOnce) {
  auto gate = std::make_shared<lumivare::testing::Gate>();
  FakeResponse accepted = FakeResponse::json(200, {{"ok", true}});
  accepted.gate = gate;
  service.on("POST", kDocPath + "/complete", accepted);
  put_jobs({job("dup", "duplicate_confirmation_required", kDoc), job("err", "error", kDoc)});
  // Started as a task instead of through call, which returns only with the answer. The reply is
  // held by the gate, so this command stays in flight while the others run.
  auto first =
      lumivare::testing::start_task(documents::document_upload_confirm_duplicate(&app, *state, *documents, "dup"));
  // Once the request has arrived, the first command is known to hold its claim. Without this wait
  // the second call could get there first and win it.
  ASSERT_TRUE(service.wait_for_requests(1, kDocPath + "/complete"));
  // concurrency: the second call meets the first one's claim.
  EXPECT_EQ(call("document_upload_confirm_duplicate", {{"id", "dup"}}).value["code"], "confirmation_unavailable");
  EXPECT_EQ(call("document_upload_remove", {{"id", "dup"}}).value["code"], "upload_active");
  gate->open();
  auto result = lumivare::testing::get_task_result(first);
  EXPECT_TRUE(result) << result.error().code;
  EXPECT_EQ(state_of("dup"), "processing");
  EXPECT_FALSE(job_by_id("dup")->active);
  EXPECT_EQ(service.requests_to(kDocPath + "/complete")[0].body, R"({"allowDuplicate":true})");

  // A job in the wrong state and an unknown id get different codes. Neither sends anything, so the
  // total stays at the one request of the first confirmation.
  EXPECT_EQ(call("document_upload_confirm_duplicate", {{"id", "err"}}).value["code"], "confirmation_unavailable");
  EXPECT_EQ(call("document_upload_confirm_duplicate", {{"id", "nope"}}).value["code"], "upload_not_found");
  EXPECT_EQ(service.requests().size(), 1u);

  // The service asks again: the job waits for another decision, unclaimed.
  service.on("POST", kDocPath + "/complete", FakeResponse::json(409, {{"error", "duplicate_confirmation_required"}}));
  put_jobs({job("dup", "duplicate_confirmation_required", kDoc)});
  EXPECT_EQ(call("document_upload_confirm_duplicate", {{"id", "dup"}}).value["code"],
            "duplicate_confirmation_required");
  EXPECT_EQ(state_of("dup"), "duplicate_confirmation_required");
  EXPECT_FALSE(job_by_id("dup")->active);
}

// Declining reads the draft first and deletes it only while it is still this user's unfinished
// one. If the delete fails, a second read decides: a 404 means the draft is gone and the job can
// go too, otherwise the delete's error is the answer and the job stays.
TEST_F(JobCommandsTest, DecliningADuplicate) {
  const json draft = draft_reply(kDoc);
  struct Case {
    std::string name;
    std::vector<FakeResponse> reads;
    FakeResponse deletion;
    std::string code;  // empty: the job is gone
  };
  // Changes one member inside data and leaves the rest of the draft as it was, so each
  // draft_changed row has a single cause.
  auto changed = [&](const char* member, const char* value) {
    json d = draft;
    d["data"][member] = value;
    return FakeResponse::json(200, d);
  };
  // In the draft_changed rows the delete is scripted to succeed, so the refusal can come only from
  // what was read. In the first row it would fail with 500, which must not show in the answer.
  const std::vector<Case> cases = {
      {"already gone", {FakeResponse::json(404, {{"error", "not_found"}})}, FakeResponse::json(500, {}), ""},
      {"deleted", {FakeResponse::json(200, draft)}, FakeResponse::json(200, {{"ok", true}}), ""},
      {"completed", {changed("completion_state", "completed")}, FakeResponse::json(200, {}), "draft_changed"},
      {"processing", {changed("status", "processing")}, FakeResponse::json(200, {}), "draft_changed"},
      {"another creator", {changed("created_by", "user-9")}, FakeResponse::json(200, {}), "draft_changed"},
      {"gone after a failed delete",
       {FakeResponse::json(200, draft), FakeResponse::json(404, {{"error", "not_found"}})},
       FakeResponse::json(500, {{"error", "server_error"}}),
       ""},
      {"still there",
       {FakeResponse::json(200, draft)},
       FakeResponse::json(500, {{"error", "server_error"}}),
       "server_error"},
  };
  for (const Case& each : cases) {
    service.on_sequence("GET", kDocPath, each.reads);
    service.on("DELETE", kDocPath, each.deletion);
    // Puts the job back for each row, since a successful decline removes it.
    put_jobs({job("dup", "duplicate_confirmation_required", kDoc)});
    auto answer = call("document_upload_decline_duplicate", {{"id", "dup"}});
    if (each.code.empty()) {
      EXPECT_TRUE(answer.resolved) << each.name << answer.value.dump();
      EXPECT_FALSE(job_by_id("dup")) << each.name;
    } else {
      EXPECT_EQ(answer.value["code"], each.code) << each.name;
      EXPECT_EQ(state_of("dup"), "duplicate_confirmation_required") << each.name;
      EXPECT_FALSE(job_by_id("dup")->active) << each.name;
    }
  }
}

TEST_F(JobCommandsTest, RetryQueuesAgainOrAsksForProcessing) {
  script_service();
  // The ten bytes match the totalBytes that the fixture's job carries, and the name matches its
  // path.
  const std::string path = make_file("Plan.pdf", 10);
  // A cancelled job that already has a draft: reconciled, not presigned.
  put_jobs({job("cancelled", "cancelled", kDoc), job("ready", "ready", kDoc),
            job("dup", "duplicate_confirmation_required", kDoc)});
  // With both permits taken the worker waits, so the signals seen are the
  // command's: one for its own save, one for the worker's start.
  auto first_permit = state->uploads.worker_permits().try_acquire();
  auto second_permit = state->uploads.worker_permits().try_acquire();
  ASSERT_TRUE(first_permit && second_permit);
  ASSERT_TRUE(call("document_upload_retry", {{"id", "cancelled"}}).resolved);
  EXPECT_EQ(uploads_signals(), 2u);
  // The first retry has queued the job again, so it counts as active although its worker has not
  // got a permit yet.
  EXPECT_EQ(call("document_upload_retry", {{"id", "cancelled"}}).value["code"], "upload_active");
  // Both permits must be given back before the wait, or the worker could not go on.
  first_permit->release();
  second_permit->release();
  ASSERT_TRUE(wait_for_workers());
  EXPECT_EQ(state_of("cancelled"), "processing");
  EXPECT_TRUE(service.requests_to("/api/documents/presign").empty());
  EXPECT_EQ(service.requests_to(kDocPath).size(), 1u);
  // upload_active also answers for jobs that are not running but whose state allows no retry, such
  // as ready.
  for (const std::string id : {"ready", "dup", "nope"}) {
    EXPECT_EQ(call("document_upload_retry", {{"id", id}}).value["code"],
              id == "nope" ? "upload_not_found" : "upload_active");
  }

  struct Case {
    std::string reported;
    std::string state;
    std::size_t reprocess;
  };
  // A job whose processing failed is checked with the service before anything is started. If the
  // document is ready or in processing by now, the job just takes over that state; only a reported
  // failure posts a reprocess request.
  for (const Case& each :
       std::vector<Case>{{"ready", "ready", 0}, {"processing", "processing", 0}, {"failed", "processing", 1}}) {
    service.on("GET", kDocPath, FakeResponse::json(200, {{"data", {{"status", each.reported}}}}));
    service.on("POST", kDocPath + "/reprocess", FakeResponse::json(200, {{"ok", true}}));
    // Requests from earlier rows and from the upload above stay recorded, so the row counts the
    // difference.
    const std::size_t before = service.requests_to(kDocPath + "/reprocess").size();
    put_jobs({job("failed", "processing_failed", kDoc)});
    ASSERT_TRUE(call("document_upload_retry", {{"id", "failed"}}).resolved) << each.reported;
    EXPECT_EQ(state_of("failed"), each.state) << each.reported;
    EXPECT_EQ(service.requests_to(kDocPath + "/reprocess").size() - before, each.reprocess) << each.reported;
  }
  EXPECT_EQ(service.requests_to(kDocPath + "/reprocess").back().body, "{}");
}

TEST_F(JobCommandsTest, AStoredDocumentIdThatIsNotAUuidIsNeverSent) {
  // Placed into the request path as it stands, this value would lead out of /api/documents/ to
  // another route, which is why the form is checked before anything is sent.
  const std::string edited = "../projects";
  put_jobs({job("err", "error", edited), job("dup", "duplicate_confirmation_required", edited),
            job("pf", "processing_failed", edited), job("proc", "processing", edited)});
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"document_upload_retry", "err"},
      {"document_upload_retry", "pf"},
      {"document_upload_confirm_duplicate", "dup"},
      {"document_upload_decline_duplicate", "dup"},
  };
  for (const auto& [command, id] : calls) {
    auto answer = call(command, {{"id", id}});
    EXPECT_EQ(answer.value["code"], "invalid_upload_contract") << command << " " << id;
    EXPECT_EQ(answer.value["message"], "Lumivare could not prepare this upload.");
  }
  // The refused confirm and decline must leave the job undecided and unclaimed, so that it can
  // still be acted on.
  EXPECT_EQ(state_of("dup"), "duplicate_confirmation_required");
  EXPECT_FALSE(job_by_id("dup")->active);
  EXPECT_EQ(state_of("err"), "error");
  allow_refresh();
  ASSERT_TRUE(call("document_upload_jobs").resolved);
  // A worker for a stored job fails the same way.
  put_jobs({job("err", "error", edited)});
  // The file exists with the right size, so a missing file cannot be the reason the worker fails.
  make_file("Plan.pdf", 10);
  // The worker has no caller to answer, so its failure is read from the job's error once it has
  // ended.
  start_upload_job(&app, state, documents, "err");
  ASSERT_TRUE(wait_for_workers());
  EXPECT_EQ(job_by_id("err")->error.value_or(""), "Lumivare could not prepare this upload.");
  // Covers the whole test: the four commands, the listing with its refresh and the worker.
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(JobCommandsTest, RetryAndConfirmNeedAnUploadingRole) {
  put_jobs({job("err", "error", kDoc), job("dup", "duplicate_confirmation_required", kDoc)});
  // The session stays signed in and only its role changes, so the answer is forbidden and not the
  // request to sign in.
  change_slot([](service::SessionSlot& slot) { slot.session->role = "viewer"; });
  EXPECT_EQ(call("document_upload_retry", {{"id", "err"}}).value["code"], "forbidden");
  EXPECT_EQ(call("document_upload_confirm_duplicate", {{"id", "dup"}}).value["code"], "forbidden");
  EXPECT_TRUE(service.requests().empty());
  EXPECT_EQ(state_of("err"), "error");
}

TEST_F(JobCommandsTest, FailedSavesPutTheJobBack) {
  put_jobs({job("err", "error", kDoc), job("pf", "processing_failed", kDoc)});
  // Copies of a token share their cancelled state. Cancelling this copy after the failed retry
  // therefore shows whether the job still holds the same token.
  const auto old_token = job_by_id("err")->cancelToken;
  // From here on every save of the queue fails before the new file takes the old one's place.
  queue_writes.set({.fail_before_rename = [] { return true; }, .fail_directory_sync = {}});
  EXPECT_EQ(call("document_upload_retry", {{"id", "err"}}).value["code"], "local_storage_unavailable");
  EXPECT_EQ(state_of("err"), "error");
  EXPECT_FALSE(job_by_id("err")->active);
  old_token.cancel();
  EXPECT_TRUE(job_by_id("err")->cancelToken.is_cancelled());  // the kept token, not a new one
  // No worker may be started for a retry that could not be saved.
  EXPECT_EQ(state->uploads.counted(), 0u);

  // The service says ready, but a state that cannot be saved is not kept in memory either.
  service.on("GET", kDocPath, FakeResponse::json(200, {{"status", "ready"}}));
  EXPECT_EQ(call("document_upload_retry", {{"id", "pf"}}).value["code"], "local_storage_unavailable");
  EXPECT_EQ(state_of("pf"), "processing_failed");

  // The save's failure is the answer, also when the service refused too.
  service.on("POST", kDocPath + "/complete", FakeResponse::json(503, {{"error", "service_unavailable"}}));
  // put_jobs asserts that its change succeeded, so it relies on change_jobs working while queue
  // writes fail.
  put_jobs({job("dup", "duplicate_confirmation_required", kDoc)});
  EXPECT_EQ(call("document_upload_confirm_duplicate", {{"id", "dup"}}).value["code"], "local_storage_unavailable");
  EXPECT_EQ(state_of("dup"), "duplicate_confirmation_required");
  EXPECT_FALSE(job_by_id("dup")->active);
  // None of the three failed commands may announce a change, since each job ended as it began.
  EXPECT_EQ(uploads_signals(), 0u);
}

}  // namespace
}  // namespace lumivare::documents::test
