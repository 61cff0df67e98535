/*
 * Runs upload workers against a fake HTTP service and checks both the requests it recorded and the
 * job each worker leaves behind. Routes are scripted before a job is started, since its worker may
 * call them at once, and final states are read after wait_for_workers. A normal upload goes
 * through presign, a read of the draft, the raw PUT and the completion, and ends as "processing".
 * Gates, hanging replies and permits taken by the test stop a worker at a known step, so that a
 * cancel or another request arrives exactly there.
 */
#include "documents/upload_worker.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/unique_fd.hpp"
#include "documents/upload_fixture.hpp"
#include "service/api_sender.hpp"
#include "service/service_error.hpp"
#include "support/run_task.hpp"

namespace lumivare::documents::test {
namespace {

using lumivare::testing::FakeResponse;

// Holds every read of one file inside the kernel until released, as a slow
// or stalled disk would. Watching file access needs administrator rights;
// without them `available` is false.
class HeldReads {
 public:
  // Permission events need the content class, and with them the kernel blocks a reader until the
  // listener answers. If the group or the mark fails, the descriptor is dropped, so available() is
  // false and no thread starts.
  explicit HeldReads(const std::string& path)
      : group_(::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_CLOEXEC)) {
    if (!group_ || ::fanotify_mark(group_.get(), FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD, path.c_str()) != 0) {
      group_ = UniqueFd();
      return;
    }
    listener_ = std::thread([this] { answer_reads(); });
  }
  // The release has to come first: the listener may be waiting for released_, where it does not
  // look at stop_, and the join would then never return. The descriptor is closed after the join,
  // when the members are destroyed.
  ~HeldReads() {
    release();
    stop_.store(true);
    if (listener_.joinable()) listener_.join();
  }
  HeldReads(const HeldReads&) = delete;
  HeldReads& operator=(const HeldReads&) = delete;

  bool available() const { return static_cast<bool>(group_); }

  // Whether a read of the file came and now waits.
  bool wait_for_held(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    // held_ is never reset, so this also returns true for a read that came earlier; it returns
    // false once the limit passes without one.
    return changed_.wait_for(lock, limit, [this] { return held_; });
  }

  void release() {
    std::lock_guard lock(mutex_);
    // Stays true from here on, so later reads are answered without waiting. Setting it under the
    // lock keeps the listener from missing the wake-up between its check and its sleep.
    released_ = true;
    changed_.notify_all();
  }

 private:
  void answer_reads() {
    // Events are read in place through a cast pointer, so the bytes need the alignment of the
    // event struct.
    alignas(fanotify_event_metadata) char buffer[4096];
    while (!stop_.load()) {
      pollfd ready{group_.get(), POLLIN, 0};
      // The 20 ms limit lets the loop look at stop_ again even when no event comes.
      if (::poll(&ready, 1, 20) <= 0) continue;
      const ssize_t got = ::read(group_.get(), buffer, sizeof buffer);
      if (got <= 0) continue;
      auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
      // One read can return several events; FAN_EVENT_NEXT moves to the next and takes the current
      // one's length off left.
      for (ssize_t left = got; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
        {
          // The block ends the lock before the answer is written. While waiting, the mutex is
          // free, so wait_for_held and release can take it.
          std::unique_lock lock(mutex_);
          held_ = true;
          changed_.notify_all();
          changed_.wait(lock, [this] { return released_; });
        }
        // The event's descriptor tells the kernel which waiting read is allowed, so it is closed
        // only after the answer. Each event brings its own descriptor, which would leak without
        // the close.
        const fanotify_response allow{event->fd, FAN_ALLOW};
        (void)!::write(group_.get(), &allow, sizeof allow);
        ::close(event->fd);
      }
    }
  }

  UniqueFd group_;
  // Started in the constructor's body because the members declared below, which the thread uses,
  // are initialized by then.
  std::thread listener_;
  // Atomic because the loop reads it without the mutex, which guards held_ and released_.
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool released_ = false;
};

class UploadWorkerTest : public UploadsTest {
 protected:
  // Presign hands out these document ids in turn; each has its routes, the
  // raw upload answering `put`.
  void script_documents(const std::vector<std::string>& ids, const FakeResponse& put) {
    // Shared because the route's handler outlives this call, and atomic so that presigns arriving
    // together get different ids. The index wraps: with two ids, a third presign gets the first
    // again.
    auto next = std::make_shared<std::atomic<std::size_t>>(0);
    service.on("POST", "/api/documents/presign", [ids, next](const lumivare::testing::RecordedRequest&) {
      return FakeResponse::json(200, presign_reply(ids.at(next->fetch_add(1) % ids.size())));
    });
    for (const std::string& id : ids) {
      service.on("GET", "/api/documents/" + id, FakeResponse::json(200, draft_reply(id)));
      service.on("PUT", "/api/documents/" + id + "/raw", put);
      service.on("POST", "/api/documents/" + id + "/complete", FakeResponse::json(200, {{"ok", true}}));
    }
  }

  // Starts all the files with one command and returns the job ids in the order of its answer.
  std::vector<std::string> queue(const std::vector<std::string>& paths) {
    const auto ids = pick(paths);
    auto answer = call("document_upload_start", {{"request", {{"fileIds", ids}}}});
    EXPECT_TRUE(answer.resolved) << answer.value.dump();
    std::vector<std::string> job_ids;
    for (const auto& view : answer.value) job_ids.push_back(view["id"]);
    return job_ids;
  }
};

TEST_F(UploadWorkerTest, TheWholeUploadAsTheServiceSawIt) {
  script_service();
  const std::string path = make_file("Plan.pdf", 10'000);
  const auto ids = queue({path});
  ASSERT_TRUE(wait_for_workers());

  const auto presigns = service.requests_to("/api/documents/presign");
  ASSERT_EQ(presigns.size(), 1u);
  EXPECT_EQ(presigns[0].body, R"({"contentType":"application/pdf","filename":"Plan.pdf","sizeBytes":10000})");
  const auto puts = service.requests_to(std::string("/api/documents/") + kDocumentId + "/raw");
  ASSERT_EQ(puts.size(), 1u);
  const auto& put = puts[0];
  EXPECT_EQ(put.method, "PUT");
  EXPECT_EQ(put.header("Content-Length").value_or(""), "10000");
  EXPECT_EQ(put.header("Content-Type").value_or(""), "application/pdf");
  EXPECT_EQ(put.header("Authorization").value_or(""), "Bearer access-1");
  // Counting the header tells one that is absent from one that is empty. Without Expect, the
  // client asks for no interim reply before it sends the body.
  EXPECT_EQ(put.header_count("Accept"), 0u);
  EXPECT_EQ(put.header_count("Expect"), 0u);
  EXPECT_EQ(put.body, file_bytes(path));
  const auto completes = service.requests_to(std::string("/api/documents/") + kDocumentId + "/complete");
  ASSERT_EQ(completes.size(), 1u);
  EXPECT_EQ(completes[0].body, R"({"allowDuplicate":false})");

  const auto done = job_by_id(ids[0]);
  ASSERT_TRUE(done);
  EXPECT_FALSE(done->active);
  // The job and file ids are taken from the run; the rest is fixed, so the saved text can be
  // compared whole, member order included.
  const std::string expected = R"([{"id":")" + ids[0] + R"(","fileId":")" + done->fileId +
                               R"(","name":"Plan.pdf","state":"processing","documentId":")" + kDocumentId +
                               R"(","projectId":null,"totalBytes":10000,"sentBytes":10000,"error":null,"path":")" +
                               path + R"(","accountId":"acct-1","userId":"user-1","mime":"application/pdf"}])";
  EXPECT_EQ(queue_text(), expected);
  // active, uploading, documentId, finalizing, processing, released.
  EXPECT_EQ(uploads_signals(), 6u);
}

TEST_F(UploadWorkerTest, AFileSlowToReadHoldsUpNoOtherRequest) {
  script_service();
  service.on("GET", "/api/ping", FakeResponse::json(200, {{"ok", true}}));
  const std::string path = make_file("Plan.pdf", 10'000);
  // Picked before the watch is set up, so nothing done here can be held by it.
  const auto picked = pick({path});
  HeldReads held(path);
  if (!held.available()) GTEST_SKIP() << "file access cannot be watched without administrator rights";
  auto started = call("document_upload_start", {{"request", {{"fileIds", picked}}}});
  ASSERT_TRUE(started.resolved) << started.value.dump();
  ASSERT_TRUE(held.wait_for_held(std::chrono::seconds(20)));

  // While the document's read waits, the HTTP client serves other requests.
  auto other = lumivare::testing::start_task(
      service::send_api_request(*state->http_client, state->config, "GET", "/api/ping", std::nullopt, std::nullopt));
  // Measured while the read is still held, which is what makes a timely answer meaningful. The
  // checks wait until after the release, so the upload can go on even if the answer was late.
  const bool answered = other.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  held.release();
  EXPECT_TRUE(answered);
  auto reply = lumivare::testing::get_task_result(other);
  ASSERT_TRUE(reply) << reply.error().code;
  EXPECT_EQ(reply->status, 200);

  ASSERT_TRUE(wait_for_workers());
  EXPECT_EQ(state_of(started.value[0]["id"]), "processing");
  const auto puts = service.requests_to(std::string("/api/documents/") + kDocumentId + "/raw");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].body, file_bytes(path));
}

TEST_F(UploadWorkerTest, TwoPermitsForThreeJobs) {
  auto gate = std::make_shared<lumivare::testing::Gate>();
  FakeResponse gated = FakeResponse::text(204, "");
  gated.gate = gate;
  script_documents({kDocumentId, kOtherDocumentId, "9c8b7a65-4321-4fed-8cba-987654321000"}, gated);
  const auto ids = queue({make_file("a.md", 100), make_file("b.md", 100), make_file("c.md", 100)});
  ASSERT_EQ(ids.size(), 3u);
  // Two PUTs wait at the gate, so both permits are taken and stay taken during the checks below.
  ASSERT_TRUE(wait_until([&] {
    std::size_t puts = 0;
    for (const auto& request : service.requests()) puts += request.method == "PUT" ? 1 : 0;
    return puts == 2;
  }));
  // The third job has not presigned either: a worker takes its permit before its first request.
  EXPECT_EQ(service.requests_to("/api/documents/presign").size(), 2u);
  // Each job's worker races for a permit, so which one waits is not fixed.
  EXPECT_EQ(queued_among(ids), 1u);
  for (const auto& id : ids) EXPECT_TRUE(job_by_id(id)->active) << id;
  // The count includes the job that waits for a permit, so it is 3 while only two are uploading.
  EXPECT_EQ(state->uploads.counted(), 3u);
  // The finished jobs give their permits back, and the third job's PUT then finds the same gate
  // already open.
  gate->open();
  ASSERT_TRUE(wait_for_workers());
  for (const auto& id : ids) EXPECT_EQ(state_of(id), "processing") << id;
}

TEST_F(UploadWorkerTest, APermitHeldByARecordingLeavesOneJobRunning) {
  // Takes one of the two permits, as a recording would, and leaves one for the uploads.
  auto recording = state->uploads.worker_permits().try_acquire();
  ASSERT_TRUE(recording);
  auto gate = std::make_shared<lumivare::testing::Gate>();
  FakeResponse gated = FakeResponse::text(204, "");
  gated.gate = gate;
  script_documents({kDocumentId, kOtherDocumentId}, gated);
  const auto ids = queue({make_file("a.md", 100), make_file("b.md", 100)});
  // Document ids are handed out in presign order, so the first PUT goes to this id whichever job
  // won the permit.
  ASSERT_TRUE(service.wait_for_requests(1, std::string("/api/documents/") + kDocumentId + "/raw"));
  EXPECT_EQ(service.requests_to("/api/documents/presign").size(), 1u);
  EXPECT_EQ(queued_among(ids), 1u);
  // The first upload is still held at the gate, so the second can only start with the permit given
  // back here.
  recording->release();
  ASSERT_TRUE(service.wait_for_requests(1, std::string("/api/documents/") + kOtherDocumentId + "/raw"));
  gate->open();
  ASSERT_TRUE(wait_for_workers());
}

TEST_F(UploadWorkerTest, FailedRepliesSettleTheJobByCode) {
  struct Case {
    std::string route;  // "PUT" or "complete"
    FakeResponse reply;
    std::string state;
    std::string error;
  };
  // "<mapped>" stands for the message map_service_error gives for the same reply. A duplicate has
  // a state and a sentence of its own instead.
  const std::vector<Case> cases = {
      {"PUT", FakeResponse::json(413, {{"error", "document_too_large"}}), "error", "<mapped>"},
      {"PUT", FakeResponse::json(401, {{"error", "unauthorized"}}), "error", "<mapped>"},
      {"complete", FakeResponse::json(409, {{"error", "duplicate_confirmation_required"}}),
       "duplicate_confirmation_required",
       "A matching document already exists. Confirm whether to upload another copy."},
  };
  for (const Case& each : cases) {
    // Scripting again restores the normal replies that the previous case replaced, and the failing
    // reply must be set after it. The third case needs this, as its PUT has to succeed before the
    // completion can fail.
    script_service();
    const std::string route =
        std::string("/api/documents/") + kDocumentId + (each.route == "PUT" ? "/raw" : "/complete");
    service.on(each.route == "PUT" ? "PUT" : "POST", route, each.reply);
    const auto ids = queue({make_file("a.pdf", 50)});
    ASSERT_TRUE(wait_for_workers());
    const auto settled = job_by_id(ids[0]);
    ASSERT_TRUE(settled);
    EXPECT_EQ(settled->state, each.state) << each.reply.body;
    const auto mapped = service::map_service_error(each.reply.status, json::parse(each.reply.body));
    EXPECT_EQ(settled->error.value_or(""), each.error == "<mapped>" ? mapped.message : each.error);
  }
  // The raw upload is never refreshed or resent.
  EXPECT_TRUE(service.requests_to("/api/auth/desktop/refresh").empty());
  // Requests add up over the cases: three cases with one PUT each, so the 401 was not followed by
  // a second attempt.
  EXPECT_EQ(service.requests_to(std::string("/api/documents/") + kDocumentId + "/raw").size(), 3u);
}

TEST_F(UploadWorkerTest, AFileThatChangedOrWentAwayIsNotSent) {
  script_service();
  const std::string path = make_file("a.pdf", 50);
  const auto picked = pick({path});
  // One byte longer than when it was picked, 51 against 50, so the size no longer matches.
  make_file("a.pdf", 51);
  auto changed = call("document_upload_start", {{"request", {{"fileIds", picked}}}});
  ASSERT_TRUE(wait_for_workers());
  EXPECT_EQ(job_by_id(changed.value[0]["id"])->error.value_or(""),
            "The selected file changed. Choose it again before uploading.");

  const auto gone = pick({make_file("b.pdf", 50)});
  // Removed between picking and starting, so the worker is the one to find it gone.
  fs::remove(folder.path() / "b.pdf");
  auto missing = call("document_upload_start", {{"request", {{"fileIds", gone}}}});
  ASSERT_TRUE(wait_for_workers());
  EXPECT_EQ(job_by_id(missing.value[0]["id"])->error.value_or(""),
            "The selected file is no longer available. Choose it again.");
  // Both files are checked before the first request, so no draft is created for an upload that
  // cannot happen.
  EXPECT_TRUE(service.requests_to("/api/documents/presign").empty());
}

TEST_F(UploadWorkerTest, AWorkerForAMissingJobOnlyGivesTheCountBack) {
  // Started directly, without the command that would have created a job under this id.
  start_upload_job(&app, state, documents, "no-such-job");
  ASSERT_TRUE(wait_for_workers());
  EXPECT_TRUE(service.requests().empty());
  // Both permits are free again, so the early exit keeps none.
  EXPECT_EQ(state->uploads.worker_permits().available(), 2u);
}

TEST_F(UploadWorkerTest, CancellingMidUploadAbandonsTheTransferAndDeletesTheDraft) {
  script_service();
  const std::string raw = std::string("/api/documents/") + kDocumentId + "/raw";
  auto release = std::make_shared<lumivare::testing::Gate>();
  // Keeps the PUT unfinished, so the cancel arrives in the middle of the transfer.
  service.stall_body("PUT", raw, {4096, release});
  service.on("DELETE", std::string("/api/documents/") + kDocumentId, FakeResponse::json(200, {{"ok", true}}));
  // As large as a document may be, so the client cannot have handed the
  // whole body to the kernel's socket buffers before the cancel.
  const auto ids = queue({make_file("big.pdf", 26'214'400)});
  ASSERT_TRUE(service.wait_for_requests(1, raw));
  // Taken before the cancel, so the ten seconds below cover the cancel, the clean-up and the
  // closing of the connection.
  const auto started = std::chrono::steady_clock::now();
  auto cancelled = call("document_upload_cancel", {{"id", ids[0]}});
  ASSERT_TRUE(cancelled.resolved) << cancelled.value.dump();
  ASSERT_TRUE(wait_for_workers());
  // The connection was closed before the body's end.
  release->open();
  EXPECT_TRUE(service.wait_for_abandoned(1, std::chrono::seconds(5)));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  // The first GET belongs to the upload, before its PUT; the second is the clean-up reading the
  // draft before it deletes it.
  EXPECT_EQ(service.requests_to(std::string("/api/documents/") + kDocumentId).size(), 3u);  // GET, GET, DELETE
  const auto settled = job_by_id(ids[0]);
  EXPECT_EQ(settled->state, "cancelled");
  EXPECT_EQ(settled->error.value_or(""), "Upload cancelled. Cloud draft deletion was requested.");
  // The id is dropped because the deletion was accepted; a clean-up without an answer keeps it.
  EXPECT_FALSE(settled->documentId);
  EXPECT_EQ(settled->sentBytes, 0u);
  EXPECT_TRUE(service.requests_to(std::string("/api/documents/") + kDocumentId + "/complete").empty());
}

TEST_F(UploadWorkerTest, ACancelWhileTheDraftIsReconciledStaysACancel) {
  struct Case {
    std::string document_id;
    std::string upload_state;  // of the reconcile's reply, answered after the cancel
    std::string status;
    std::string notice;
  };
  const std::vector<Case> cases = {
      // Next would be the completion; the draft is still unprocessed and goes.
      {kDocumentId, "uploaded", "uploaded", "Upload cancelled. Cloud draft deletion was requested."},
      // Next would be taking over the service's state; a processing document
      // is not a draft the clean-up may delete.
      {kOtherDocumentId, "pending", "processing",
       "Cancelled on this device. Cloud draft cleanup could not be confirmed; manage the pending document in your "
       "library when you reconnect."},
  };
  make_file("Plan.pdf", 10);
  for (const Case& each : cases) {
    SCOPED_TRACE(each.status);
    // Each case has its own document because recorded requests add up. With a shared one, the wait
    // below would be met by the earlier case's GET, and the cancel could come too early.
    const std::string document = "/api/documents/" + each.document_id;
    json described = draft_reply(each.document_id);
    described["data"]["upload_state"] = each.upload_state;
    described["data"]["status"] = each.status;
    // A new gate for each case, since the previous one has been opened and would hold nothing.
    auto gate = std::make_shared<lumivare::testing::Gate>();
    FakeResponse held = FakeResponse::json(200, described);
    held.gate = gate;
    service.on("GET", document, held);
    service.on("DELETE", document, FakeResponse::json(200, {{"ok", true}}));
    service.on("POST", document + "/complete", FakeResponse::json(200, {{"ok", true}}));
    // The job already has a document id, so its worker reads that draft first instead of
    // presigning.
    put_jobs({job("job-1", "queued", each.document_id)});
    start_upload_job(&app, state, documents, "job-1");
    // The worker's GET has arrived and its reply is held, so the cancel comes before the worker
    // knows the draft's state.
    ASSERT_TRUE(service.wait_for_requests(1, document));
    auto cancel = call("document_upload_cancel", {{"id", "job-1"}});
    // The command resolves while the worker is still held, so it does not wait for the worker to
    // finish.
    ASSERT_TRUE(cancel.resolved) << cancel.value.dump();
    gate->open();
    ASSERT_TRUE(wait_for_workers());

    const auto settled = job_by_id("job-1");
    ASSERT_TRUE(settled);
    EXPECT_EQ(settled->state, "cancelled");
    EXPECT_EQ(settled->error.value_or(""), each.notice);
    // The cancel must reach the queue file too, and not be overwritten there by what the held
    // reply says.
    EXPECT_NE(queue_text().find(R"("state":"cancelled")"), std::string::npos);
    EXPECT_TRUE(service.requests_to(document + "/complete").empty());
    EXPECT_TRUE(service.requests_to(document + "/raw").empty());
  }
}

TEST_F(UploadWorkerTest, ACleanupThatDoesNotAnswerLeavesTheOtherNotice) {
  // Shortens the clean-up's limit, since the GET below never answers and the worker would
  // otherwise wait for the normal limit.
  documents->set_worker_limits(WorkerLimits{.draft_cleanup = std::chrono::milliseconds(300)});
  FakeResponse hang;
  hang.hang = true;
  service.on("GET", std::string("/api/documents/") + kDocumentId, hang);
  UploadJob retried = job("job-1", "cancelled", kDocumentId);
  put_jobs({retried});
  // Both permits held: the worker waits, and the job is cancelled meanwhile.
  auto first = state->uploads.worker_permits().try_acquire();
  auto second = state->uploads.worker_permits().try_acquire();
  ASSERT_TRUE(first && second);
  start_upload_job(&app, state, documents, "job-1");
  auto cancel = call("document_upload_cancel", {{"id", "job-1"}});
  ASSERT_TRUE(cancel.resolved);
  // Given back only after the cancel, so the worker cannot have begun the upload before it.
  first->release();
  second->release();
  // Five seconds leave ample room for the 300 ms limit, so a worker stuck on the hanging GET fails
  // here.
  ASSERT_TRUE(wait_for_workers(std::chrono::seconds(5)));
  const auto settled = job_by_id("job-1");
  EXPECT_EQ(settled->state, "cancelled");
  // Kept because nothing confirmed that the draft is gone, and the notice tells the user to deal
  // with it in the library.
  EXPECT_EQ(settled->documentId.value_or(""), kDocumentId);
  EXPECT_EQ(settled->error.value_or(""),
            "Cancelled on this device. Cloud draft cleanup could not be confirmed; manage the pending document in your "
            "library when you reconnect.");
  EXPECT_TRUE(service.requests_to(std::string("/api/documents/") + kDocumentId + "/raw").empty());
}

}  // namespace
}  // namespace lumivare::documents::test
