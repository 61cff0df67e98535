#pragma once
// What the document upload tests share: a signed-in state pointed at
// the fake service, a queue file in a throw-away folder, the document
// commands registered with a scripted dialog, and helpers to make files
// and jobs and to wait for workers.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/atomic_file.hpp"
#include "base/file_read.hpp"
#include "core/dispatcher.hpp"
#include "documents/document_commands.hpp"
#include "documents/document_uploads.hpp"
#include "documents/upload_job.hpp"
#include "documents/upload_worker.hpp"
#include "service/commands/session_fixture.hpp"
#include "support/wait_until.hpp"
#include "support/write_seams.hpp"

namespace lumivare::documents {

struct DocumentUploadsTestAccess {
  // The last refresh `by` before now, so that the next listing refreshes.
  static void move_last_refresh_back(DocumentUploads& documents, std::chrono::steady_clock::duration by) {
    **documents.last_refresh_.lock() = std::chrono::steady_clock::now() - by;
  }
};

}  // namespace lumivare::documents

namespace lumivare::documents::test {

namespace fs = std::filesystem;
using lumivare::testing::wait_until;
using nlohmann::json;
using service::session_test::CallAnswer;

inline constexpr const char* kDocumentId = "0b8f5c2e-8a34-4c1b-9d5e-1f2a3b4c5d6e";
inline constexpr const char* kOtherDocumentId = "7d4e2a10-3b5c-4f6d-8e9f-a0b1c2d3e4f5";
inline constexpr const char* kProjectId = "5a1c7e9b-2d4f-4a6b-8c0d-e1f203040506";

// A presign reply the worker accepts for `document_id`.
inline json presign_reply(const std::string& document_id) {
  return {{"documentId", document_id},
          {"uploadMode", "worker-proxy"},
          {"uploadUrl", "/api/documents/" + document_id + "/raw"}};
}

// The draft as the service describes it before the file arrived.
inline json draft_reply(const std::string& document_id) {
  return {{"data",
           {{"id", document_id},
            {"account_id", "acct-1"},
            {"created_by", "user-1"},
            {"status", "uploaded"},
            {"completion_state", "pending"},
            {"upload_state", "pending"}}}};
}

class UploadsTest : public service::session_test::SessionCommandsTest {
 protected:
  UploadsTest() {
    load_document_uploads(*state, documents, folder.path() / "upload-queue.json", {});
    install(session_of());
    auto commands = std::make_shared<CommandRegistry>();
    register_document_commands(
        *commands, documents,
        [this](shell::AppHandle*) -> runtime::Task<Result<ChosenDocuments>> { co_return dialog_answer; });
    registry = commands;
  }
  ~UploadsTest() override {
    // Workers still running hold the state; give them a moment to end so
    // that no worker outlives the fake service it talks to.
    wait_for_workers(std::chrono::seconds(15));
  }

  CallAnswer call(std::string name, json arguments = json::object()) {
    return service::session_test::call_command(registry, app, std::move(name), std::move(arguments));
  }

  // A file of `size` bytes of a repeating pattern, in the test folder.
  std::string make_file(const std::string& name, std::size_t size) {
    const fs::path path = folder.path() / name;
    std::ofstream out(path, std::ios::binary);
    for (std::size_t i = 0; i < size; ++i) out.put(static_cast<char>('a' + i % 26));
    return path.string();
  }

  static std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // A job of the signed-in account, for the list.
  UploadJob job(std::string id, std::string job_state_word, std::optional<std::string> document_id = std::nullopt) {
    UploadJob made;
    made.id = std::move(id);
    made.fileId = "file-" + made.id;
    made.name = "Plan.pdf";
    made.state = std::move(job_state_word);
    made.documentId = std::move(document_id);
    made.totalBytes = 10;
    made.path = (folder.path() / "Plan.pdf").string();
    made.accountId = "acct-1";
    made.userId = "user-1";
    made.mime = "application/pdf";
    return made;
  }

  void put_jobs(std::vector<UploadJob> jobs) {
    ASSERT_TRUE(documents->change_jobs([&jobs](std::vector<UploadJob>& held) -> Result<void> {
      held = std::move(jobs);
      return {};
    }));
  }

  std::vector<UploadJob> jobs() {
    auto copied =
        documents->change_jobs([](std::vector<UploadJob>& held) -> Result<std::vector<UploadJob>> { return held; });
    EXPECT_TRUE(copied);
    return copied.value_or(std::vector<UploadJob>{});
  }

  std::map<std::string, PickedFile> picked_files() {
    auto copied = documents->change_picked_files([](PickedFiles& held) -> Result<PickedFiles> { return held; });
    EXPECT_TRUE(copied);
    return copied.value_or(PickedFiles{});
  }

  std::optional<UploadJob> job_by_id(const std::string& id) {
    for (const UploadJob& each : jobs()) {
      if (each.id == id) return each;
    }
    return std::nullopt;
  }

  std::string queue_text() {
    std::string text;
    const FileRead read = read_regular_file(documents->queue_path(), text, FinalLink::follow);
    return read == FileRead::ok ? text : std::string(read == FileRead::missing ? "<missing>" : "<unreadable>");
  }

  std::size_t uploads_signals() const {
    std::size_t count = 0;
    for (const auto& event : app.events()) count += event.name == "desktop:uploads" ? 1 : 0;
    return count;
  }

  bool wait_for_workers(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return wait_until([this] { return state->uploads.counted() == 0; }, limit);
  }

  std::string state_of(const std::string& id) {
    auto found = job_by_id(id);
    return found ? found->state : std::string("<gone>");
  }

  std::size_t queued_among(const std::vector<std::string>& ids) {
    std::size_t queued = 0;
    for (const auto& id : ids) queued += state_of(id) == "queued" ? 1 : 0;
    return queued;
  }

  // Picks the given paths through the scripted dialog; the reply's ids.
  std::vector<std::string> pick(const std::vector<std::string>& paths) {
    dialog_answer = ChosenDocuments(paths.begin(), paths.end());
    auto answer = call("document_pick_files");
    EXPECT_TRUE(answer.resolved) << answer.value.dump();
    std::vector<std::string> ids;
    for (const auto& entry : answer.value) ids.push_back(entry.value("id", ""));
    return ids;
  }

  // The standard service of a whole upload of document `document_id`.
  void script_service(const std::string& document_id = kDocumentId) {
    service.on("POST", "/api/documents/presign",
               lumivare::testing::FakeResponse::json(200, presign_reply(document_id)));
    service.on("GET", "/api/documents/" + document_id,
               lumivare::testing::FakeResponse::json(200, draft_reply(document_id)));
    service.on("PUT", "/api/documents/" + document_id + "/raw", lumivare::testing::FakeResponse::text(204, ""));
    service.on("POST", "/api/documents/" + document_id + "/complete",
               lumivare::testing::FakeResponse::json(200, {{"ok", true}}));
  }

  lumivare::testing::TempDir folder;
  // The queue's writes, which a test makes fail.
  lumivare::testing::SwitchableWriteSeams queue_writes;
  std::shared_ptr<DocumentUploads> documents = std::make_shared<DocumentUploads>(queue_writes.seams());
  std::shared_ptr<const CommandRegistry> registry;
  Result<ChosenDocuments> dialog_answer = ChosenDocuments{};
};

}  // namespace lumivare::documents::test
