/*
 * Covers the way of a document from the file dialog into the upload queue. document_pick_files
 * checks the chosen files and keeps them under new ids together with their owner;
 * document_upload_start then takes those ids and turns them into saved jobs. The fixture supplies
 * the dialog's answer, the session, the queue file and the service. Picks have to exist before a
 * start, and they are used up once a start succeeds.
 */
#include "documents/document_picking.hpp"

#include <unistd.h>

#include "documents/document_uploads.hpp"
#include "documents/upload_fixture.hpp"

namespace lumivare::documents::test {
namespace {

// Each letter becomes a pair of both cases, so a dialog filter that respects case still shows
// "REPORT.PDF".
TEST(DocumentPickingTest, GlobsMatchEitherLetterCase) {
  EXPECT_EQ(case_insensitive_glob("pdf"), "*.[pP][dD][fF]");
  EXPECT_EQ(case_insensitive_glob("docx"), "*.[dD][oO][cC][xX]");
}

TEST_F(UploadsTest, ChecksOfOneChosenFile) {
  const std::string dir = folder.path().string();
  fs::create_directory(folder.path() / "folder.pdf");
  // The link exists but its target does not. The check follows links, so this counts as a missing
  // file and not as one of the wrong kind.
  fs::create_symlink(folder.path() / "missing.pdf", folder.path() / "broken.pdf");
  struct Case {
    std::string path;
    std::string code;  // empty: accepted
    std::string mime = {};
  };
  // The limit depends on the type and is inclusive: 26,214,400 bytes (25 * 1024 * 1024) for PDF,
  // 5,242,880 for DOCX and 512,000 for Markdown, with one byte more refused. An unsupported
  // extension, an empty file, a folder or a device also gives "file_size_invalid". ".pdf" is a
  // bare name without an extension. The byte \xe9 alone is not valid UTF-8, which JSON text
  // requires.
  const std::vector<Case> cases = {
      {make_file("report.PDF", 26'214'400), "", "application/pdf"},
      {make_file("big.pdf", 26'214'401), "file_size_invalid"},
      {make_file("notes.md", 512'000), "", "text/markdown"},
      {make_file("notes.markdown", 512'001), "file_size_invalid"},
      {make_file("letter.Docx", 5'242'880), "",
       "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {make_file(".pdf", 10), "file_size_invalid"},
      {make_file("readme.txt", 10), "file_size_invalid"},
      {make_file("noextension", 10), "file_size_invalid"},
      {make_file("empty.pdf", 0), "file_size_invalid"},
      {dir + "/folder.pdf", "file_size_invalid"},
      {"/dev/null", "file_size_invalid"},
      {dir + "/broken.pdf", "file_unavailable"},
      {dir + "/never-there.pdf", "file_unavailable"},
      // Could never be written to the queue file.
      {make_file("caf\xe9.pdf", 10), "file_unavailable"},
  };
  for (const Case& each : cases) {
    auto checked = check_picked_document(each.path);
    if (each.code.empty()) {
      ASSERT_TRUE(checked) << each.path << ": " << checked.error().code;
      EXPECT_EQ(checked->mime, each.mime) << each.path;
      // The name keeps the letter case of the file on disk, even though the extension is matched
      // without regard to case.
      EXPECT_EQ(checked->name, fs::path(each.path).filename().string());
    } else {
      ASSERT_FALSE(checked) << each.path;
      EXPECT_EQ(checked.error().code, each.code) << each.path;
    }
  }
}

TEST_F(UploadsTest, PickingRepliesInDialogOrderAndKeepsTheFirstTen) {
  std::vector<std::string> paths;
  paths.reserve(12);
  // The sizes run from 5 to 16, so a reply in the wrong order would show.
  for (int i = 0; i < 12; ++i) paths.push_back(make_file("doc" + std::to_string(i) + ".md", 5 + i));
  dialog_answer = ChosenDocuments(paths.begin(), paths.end());
  auto answer = call("document_pick_files");
  ASSERT_TRUE(answer.resolved) << answer.value.dump();
  ASSERT_EQ(answer.value.size(), 10u);
  // The id is created during the pick and cannot be known beforehand, so it is taken from the
  // answer itself.
  EXPECT_EQ(answer.value[0],
            (json{{"id", answer.value[0]["id"]}, {"mimeType", "text/markdown"}, {"name", "doc0.md"}, {"size", 5}}));
  EXPECT_EQ(answer.value[9]["name"], "doc9.md");
  const auto kept = picked_files();
  EXPECT_EQ(kept.size(), 10u);
  // The kept entry has what the reply leaves out: the path and the account and user who picked it.
  // Starting an upload checks that owner.
  const PickedFile& picked = kept.at(answer.value[3]["id"].get<std::string>());
  EXPECT_EQ(picked.path, paths[3]);
  EXPECT_EQ(picked.accountId, "acct-1");
  EXPECT_EQ(picked.userId, "user-1");
}

TEST_F(UploadsTest, PickingFailuresAndCancel) {
  // An empty choice means that the dialog was cancelled. That is a normal outcome with an empty
  // list, not an error.
  dialog_answer = ChosenDocuments{};
  auto cancelled = call("document_pick_files");
  ASSERT_TRUE(cancelled.resolved);
  EXPECT_EQ(cancelled.value, json::array());

  // The third of four is too large: nothing is returned.
  dialog_answer =
      ChosenDocuments{make_file("a.md", 1), make_file("b.md", 1), make_file("c.md", 600'000), make_file("d.md", 1)};
  auto too_large = call("document_pick_files");
  ASSERT_FALSE(too_large.resolved);
  EXPECT_EQ(too_large.value["code"], "file_size_invalid");

  // An entry without a value is a choice that has no local path.
  dialog_answer = ChosenDocuments{std::nullopt};
  auto not_local = call("document_pick_files");
  EXPECT_EQ(not_local.value["code"], "file_unavailable");

  dialog_answer = fail(lumivare::errors::native_state_unavailable);
  EXPECT_EQ(call("document_pick_files").value["code"], "native_state_unavailable");
}

TEST_F(UploadsTest, RoleCheckComesFirstForPickingAndQueueing) {
  // The id "x" was never picked, so without the early role check the start would answer
  // "file_selection_expired". A missing session is refused with the same code as a viewer.
  for (const std::string command : {"document_pick_files", "document_upload_start"}) {
    change_slot([](service::SessionSlot& slot) { slot.session->role = "viewer"; });
    auto viewer = call(command, {{"request", {{"fileIds", {"x"}}}}});
    EXPECT_EQ(viewer.value["code"], "forbidden") << command;
    EXPECT_EQ(viewer.value["message"], "Your workspace role does not allow document uploads.");
    change_slot([](service::SessionSlot& slot) { slot.session.reset(); });
    EXPECT_EQ(call(command, {{"request", {{"fileIds", {"x"}}}}}).value["code"], "forbidden") << command;
    // Restores a session for the next command, as the step before removed it.
    install(session_of());
  }
}

TEST_F(UploadsTest, StartRefusesBadRequests) {
  const auto ids = pick({make_file("a.md", 3)});
  struct Case {
    json request;
    std::string code;
  };
  // Repeats a valid id, so the count alone, one above ten, is wrong. The project cases also use
  // good ids, so that just the project can be the cause.
  std::vector<std::string> eleven(11, ids[0]);
  const std::vector<Case> cases = {
      {{{"fileIds", json::array()}}, "selection_invalid"},
      {{{"fileIds", eleven}}, "selection_invalid"},
      {{{"fileIds", ids}, {"projectId", ""}}, "project_invalid"},
      {{{"fileIds", ids}, {"projectId", "not-a-project"}}, "project_invalid"},
      {{{"fileIds", {"never-picked"}}}, "file_selection_expired"},
  };
  for (const Case& each : cases) {
    auto answer = call("document_upload_start", {{"request", each.request}});
    ASSERT_FALSE(answer.resolved) << each.request.dump();
    EXPECT_EQ(answer.value["code"], each.code) << each.request.dump();
  }
  // Other members are the dispatcher's argument error.
  auto extra = call("document_upload_start", {{"request", {{"fileIds", ids}, {"other", 1}}}});
  ASSERT_FALSE(extra.resolved);
  // A plain string, where the command's own errors are objects with a code and a message.
  EXPECT_TRUE(extra.value.is_string()) << extra.value.dump();
  EXPECT_TRUE(jobs().empty());
  // Refused requests must not even create the queue file.
  EXPECT_EQ(queue_text(), "<missing>");
}

TEST_F(UploadsTest, PicksOfAnotherUserAndPicksClearedBySignOut) {
  const auto ids = pick({make_file("a.md", 3)});
  // The account stays the same and only the user changes, which is enough to refuse the picks.
  // After the sign-out the ids are unknown, so the answer changes to "file_selection_expired".
  change_slot([](service::SessionSlot& slot) { slot.session->user["id"] = "user-2"; });
  EXPECT_EQ(call("document_upload_start", {{"request", {{"fileIds", ids}}}}).value["code"], "file_owner_mismatch");
  ASSERT_TRUE(state->session_end.clear_after_sign_out());
  EXPECT_EQ(call("document_upload_start", {{"request", {{"fileIds", ids}}}}).value["code"], "file_selection_expired");
}

TEST_F(UploadsTest, PruningKeepsTheNewestFiftyFinishedJobs) {
  std::vector<UploadJob> list;
  list.reserve(150);
  for (int i = 0; i < 100; ++i) list.push_back(job("ready-" + std::to_string(i), "ready"));
  for (int i = 0; i < 50; ++i)
    list.push_back(job("failed-" + std::to_string(i), i % 2 ? "processing_failed" : "error"));
  list[0].active = true;
  prune_finished_jobs(list);
  // Of the 100 ready jobs the active one does not count towards the fifty. ready-1 to ready-49 go,
  // which leaves 150 - 49 = 101, and the 50 failed jobs stay.
  ASSERT_EQ(list.size(), 101u);
  EXPECT_EQ(list[0].id, "ready-0");  // active: always kept
  EXPECT_EQ(list[1].id, "ready-50");
  EXPECT_EQ(list.back().id, "failed-49");
}

TEST_F(UploadsTest, AFullQueueRefusesAfterPruning) {
  std::vector<UploadJob> list;
  list.reserve(200);
  // Pruning finds nothing to remove: 40 ready jobs are below the fifty that are kept, and the 160
  // failed ones stay. The queue remains at 200 and the pick is kept, so the user can try again
  // later.
  for (int i = 0; i < 160; ++i) list.push_back(job("busy-" + std::to_string(i), "error"));
  for (int i = 0; i < 40; ++i) list.push_back(job("done-" + std::to_string(i), "ready"));
  put_jobs(list);
  const auto ids = pick({make_file("a.md", 3)});
  EXPECT_EQ(call("document_upload_start", {{"request", {{"fileIds", ids}}}}).value["code"], "queue_full");
  EXPECT_EQ(jobs().size(), 200u);
  EXPECT_EQ(picked_files().size(), 1u);
}

TEST_F(UploadsTest, AFailedQueueingSaveTakesTheJobsOutAndKeepsThePicks) {
  script_service();
  const auto ids = pick({make_file("a.md", 3)});
  // Fails the save before the new file takes the old one's place, so nothing of the new jobs
  // reaches the queue file. The jobs and their count in memory must then be taken back too.
  queue_writes.set({.fail_before_rename = [] { return true; }, .fail_directory_sync = {}});
  auto failed = call("document_upload_start", {{"request", {{"fileIds", ids}}}});
  EXPECT_EQ(failed.value["code"], "local_storage_unavailable");
  EXPECT_TRUE(jobs().empty());
  EXPECT_EQ(state->uploads.counted(), 0u);

  queue_writes.set({});
  // The same ids work again, which shows that the failed start did not use up the picks.
  auto queued = call("document_upload_start", {{"request", {{"fileIds", ids}, {"projectId", kProjectId}}}});
  ASSERT_TRUE(queued.resolved) << queued.value.dump();
  ASSERT_EQ(queued.value.size(), 1u);
  EXPECT_EQ(queued.value[0]["state"], "queued");
  EXPECT_EQ(queued.value[0]["sentBytes"], 0);
  EXPECT_EQ(queued.value[0]["projectId"], kProjectId);
  EXPECT_EQ(queued.value[0]["fileId"], ids[0]);
  // Queued once only.
  EXPECT_EQ(call("document_upload_start", {{"request", {{"fileIds", ids}}}}).value["code"], "file_selection_expired");
  // The queued job runs on a worker, which has to finish before the fixture it uses is torn down.
  ASSERT_TRUE(wait_for_workers());
}

}  // namespace
}  // namespace lumivare::documents::test
