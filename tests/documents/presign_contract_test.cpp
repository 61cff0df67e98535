/*
 * Checks the pure steps around a presign request: building the body, shortening the file name,
 * checking the reply, and deciding from a stored draft how an upload goes on. The tests are mostly
 * tables that feed a value in and compare the result; no service or worker runs. From the upload
 * fixture they take just the ids and presign_reply.
 */
#include "documents/presign_contract.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "documents/upload_fixture.hpp"

namespace lumivare::documents::test {
namespace {

// The expected text relies on nlohmann::json writing keys in sorted order, so projectId lands
// between filename and sizeBytes. Without a project the key is left out, not sent as null.
TEST(PresignBodyTest, CarriesTheJobsTypeNameSizeAndProjectWhenSet) {
  UploadJob job;
  job.name = "   .md";
  job.mime = "text/markdown";
  job.totalBytes = 42;
  EXPECT_EQ(presign_body(job).dump(), R"({"contentType":"text/markdown","filename":"Document.md","sizeBytes":42})");
  job.projectId = kProjectId;
  EXPECT_EQ(presign_body(job).dump(), std::string(R"({"contentType":"text/markdown","filename":"Document.md",)") +
                                          R"("projectId":")" + kProjectId + R"(","sizeBytes":42})");
}

// The limit shortens the stem and keeps the extension whole. With .docx taking 5 units, 235 of the
// 300 letters stay.
TEST(PresignFilenameTest, CutsToTwoHundredFortyUtf16Units) {
  std::string emoji;
  for (int i = 0; i < 250; ++i) emoji += "\xF0\x9F\x98\x80";
  std::string kept_emoji;
  // Each emoji is 4 bytes in UTF-8 but 2 units in UTF-16. After .pdf there are 236 units left,
  // which hold 118 of them.
  for (int i = 0; i < 118; ++i) kept_emoji += "\xF0\x9F\x98\x80";
  // At 246 units the extension alone passes the limit and leaves no room for the stem, so Document
  // takes its place.
  const std::string long_extension = "." + std::string(245, 'x');
  struct Case {
    std::string name;
    std::string sent;
  };
  const std::vector<Case> cases = {
      {"Plan.pdf", "Plan.pdf"},
      {"   .md", "Document.md"},
      {"README", "README"},
      {"notes.", "notes."},
      {std::string(300, 'a') + ".docx", std::string(235, 'a') + ".docx"},
      {emoji + ".pdf", kept_emoji + ".pdf"},
      {"stem" + long_extension, "Document" + long_extension},
      {"a.b.pdf", "a.b.pdf"},
  };
  for (const Case& each : cases) EXPECT_EQ(presign_filename(each.name), each.sent) << each.name;
}

TEST(PresignReplyTest, ContractChecksInTheirOrder) {
  const std::string id = kDocumentId;
  struct Case {
    json reply;
    std::string code;  // empty: accepted
    std::string message = {};
  };
  // Rows with two faults fix the order of the checks: an unknown mode is reported before a
  // malformed id. The mode direct is recognised but refused, and the upload URL must be the
  // expected path without a host.
  const std::vector<Case> cases = {
      {presign_reply(id), ""},
      {{{"data", presign_reply(id)}}, ""},
      {{{"uploadMode", "worker-proxy"}}, "invalid_upload_contract", "Lumivare could not prepare this upload."},
      {{{"documentId", 7}, {"uploadMode", "worker-proxy"}},
       "invalid_upload_contract",
       "Lumivare could not prepare this upload."},
      {{{"documentId", "../x"}, {"uploadMode", "nope"}}, "native_state_unavailable"},
      {{{"documentId", id}, {"uploadMode", "direct"}, {"uploadUrl", "/api/documents/" + id + "/raw"}},
       "invalid_upload_contract",
       "This upload destination is not supported."},
      {{{"documentId", id},
        {"uploadMode", "worker-proxy"},
        {"uploadUrl", "https://elsewhere/api/documents/" + id + "/raw"}},
       "invalid_upload_contract",
       "This upload destination is not supported."},
      {{{"documentId", id}, {"uploadMode", "worker-proxy"}},
       "invalid_upload_contract",
       "This upload destination is not supported."},
  };
  for (const Case& each : cases) {
    auto checked = check_presign_reply(each.reply);
    if (each.code.empty()) {
      EXPECT_EQ(checked.value_or("<failed>"), id) << each.reply.dump();
    } else {
      // Stops the test here on an unexpected success, because the next lines read the error.
      ASSERT_FALSE(checked) << each.reply.dump();
      EXPECT_EQ(checked.error().code, each.code) << each.reply.dump();
      if (!each.message.empty()) {
        EXPECT_EQ(checked.error().message, each.message);
      }
    }
  }
}

TEST(ReconcileTest, DecisionTable) {
  struct Case {
    json document;
    Reconcile decision;
  };
  // A failed or error status wins even over a finished upload. Values that are absent, of the
  // wrong type or not recognised fall through to upload.
  const std::vector<Case> cases = {
      {{{"status", "failed"}}, Reconcile::processing_failed},
      {{{"status", "error"}, {"upload_state", "uploaded"}}, Reconcile::processing_failed},
      {{{"status", "ready"}}, Reconcile::settled},
      {{{"status", "processing"}}, Reconcile::settled},
      {{{"status", "uploaded"}, {"upload_state", "uploaded"}}, Reconcile::complete_only},
      {{{"uploadState", "complete"}}, Reconcile::complete_only},
      // A present upload_state hides uploadState, whatever its type.
      {{{"upload_state", 5}, {"uploadState", "uploaded"}}, Reconcile::upload},
      {{{"upload_state", "pending"}}, Reconcile::upload},
      {{{"status", json::array({"ready"})}}, Reconcile::upload},
      {json(nullptr), Reconcile::upload},
  };
  for (const Case& each : cases) EXPECT_EQ(reconcile_decision(each.document), each.decision) << each.document.dump();
}

}  // namespace
}  // namespace lumivare::documents::test
