// A worker whose process is killed while its file is being sent: the queue
// file then holds the job as the worker last saved it, and start-up turns
// it into "error" with the restart notice, keeping its document id, so that
// a retry reconciles the existing draft instead of presigning again.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "base/environment.hpp"
#include "documents/document_uploads.hpp"
#include "documents/upload_fixture.hpp"

extern char** environ;

namespace lumivare::documents::test {
namespace {

using lumivare::testing::FakeResponse;

constexpr const char* kChildOrigin = "LUMIVARE_UPLOAD_CHILD_ORIGIN";
constexpr const char* kChildCa = "LUMIVARE_UPLOAD_CHILD_CA";
constexpr const char* kChildFolder = "LUMIVARE_UPLOAD_CHILD_FOLDER";

// Run only as the child of the test below: queues one document against the
// parent's fake service and waits to be killed.
TEST_F(UploadsTest, ChildProcessQueuesAndWaits) {
  const auto origin = environment_value(kChildOrigin);
  if (!origin) GTEST_SKIP() << "runs as the child of AKilledWorkerReloadsAsAnErrorWithItsDraft";
  state->config = service::test::config_for(std::string(*origin));
  state->http_client = service::test::client_trusting(environment_value(kChildCa).value_or(""));
  const fs::path shared = environment_value(kChildFolder).value_or("");
  documents->load(shared / "upload-queue.json", {});
  ASSERT_TRUE(documents->change_picked_files([&shared](PickedFiles& picked) -> Result<void> {
    picked["pick-1"] =
        PickedFile{(shared / "Plan.pdf").string(), "Plan.pdf", "application/pdf", "acct-1", "user-1", 10};
    return {};
  }));
  auto started = call("document_upload_start", {{"request", {{"fileIds", {"pick-1"}}}}});
  ASSERT_TRUE(started.resolved) << started.value.dump();
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

TEST_F(UploadsTest, AKilledWorkerReloadsAsAnErrorWithItsDraft) {
  script_service();
  FakeResponse held = FakeResponse::text(204, "");
  held.hang = true;
  service.on("PUT", std::string("/api/documents/") + kDocumentId + "/raw", held);
  make_file("Plan.pdf", 10);

  const std::string origin = std::string(kChildOrigin) + "=" + service.origin();
  const std::string ca = std::string(kChildCa) + "=" + service.ca_file().string();
  const std::string shared = std::string(kChildFolder) + "=" + folder.path().string();
  std::vector<char*> env;
  for (char** each = environ; *each != nullptr; ++each) env.push_back(*each);
  env.push_back(const_cast<char*>(origin.c_str()));
  env.push_back(const_cast<char*>(ca.c_str()));
  env.push_back(const_cast<char*>(shared.c_str()));
  env.push_back(nullptr);
  std::string filter = "--gtest_filter=UploadsTest.ChildProcessQueuesAndWaits";
  std::string self = fs::read_symlink("/proc/self/exe").string();
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, env.data()), 0);
  const bool reached_put = service.wait_for_requests(1, std::string("/api/documents/") + kDocumentId + "/raw");
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(reached_put);
  ASSERT_TRUE(WIFSIGNALED(status));

  auto loaded = load_upload_queue(documents->queue_path());
  ASSERT_TRUE(loaded) << loaded.error().code;
  ASSERT_EQ(loaded->size(), 1u);
  const UploadJob& reloaded = loaded->front();
  EXPECT_EQ(reloaded.state, "error");
  EXPECT_EQ(reloaded.error.value_or(""), kInterruptedUploadMessage);
  EXPECT_EQ(reloaded.documentId.value_or(""), kDocumentId);
  EXPECT_NE(queue_text().find(R"("state":"uploading")"), std::string::npos);

  // Retry: the draft is read, not presigned again; the service already
  // has the file.
  service.on("GET", std::string("/api/documents/") + kDocumentId,
             FakeResponse::json(200, {{"status", "uploaded"}, {"upload_state", "uploaded"}}));
  put_jobs(std::move(*loaded));
  ASSERT_TRUE(call("document_upload_retry", {{"id", reloaded.id}}).resolved);
  ASSERT_TRUE(wait_for_workers());
  EXPECT_EQ(state_of(reloaded.id), "processing");
  EXPECT_EQ(service.requests_to("/api/documents/presign").size(), 1u);
  EXPECT_EQ(service.requests_to(std::string("/api/documents/") + kDocumentId).size(), 2u);
  EXPECT_EQ(service.requests_to(std::string("/api/documents/") + kDocumentId + "/raw").size(), 1u);
}

}  // namespace
}  // namespace lumivare::documents::test
