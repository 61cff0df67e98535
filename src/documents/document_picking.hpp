#pragma once
// Picking documents and queueing them: document_pick_files opens the
// desktop's dialog and remembers each accepted file under a fresh id;
// document_upload_start turns picked ids into queued jobs and starts their
// workers. The web interface only ever holds the ids, never a path.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/command_error.hpp"
#include "core/command_handles.hpp"
#include "documents/picked_file.hpp"
#include "documents/upload_job.hpp"
#include "runtime/runtime.hpp"

namespace lumivare::documents {

class DocumentUploads;

inline constexpr std::size_t kMaxPickedFiles = 10;
inline constexpr std::size_t kMaxQueuedJobs = 200;
inline constexpr std::size_t kFinishedJobsKept = 50;

// The dialog's answer: each chosen item's local path, or nothing for a
// location that is not a local file; empty when cancelled. A failure is
// the dialog task's.
using ChosenDocuments = std::vector<std::optional<std::string>>;
using DocumentDialog = std::function<runtime::Task<Result<ChosenDocuments>>(shell::AppHandle*)>;

// The desktop's own dialog: "Upload documents to Lumivare", one filter
// "Documents" for pdf, docx, md and markdown in any letter case.
DocumentDialog native_document_dialog();

// The dialog's glob for an extension, matching any letter case
// ("pdf" gives "*.[pP][dD][fF]").
std::string case_insensitive_glob(std::string_view extension);

// What the checks accept of one chosen file.
struct CheckedDocument {
  std::string name;
  std::string mime;
  std::uint64_t size = 0;
};

// The checks of one chosen path (metadata read through links):
// file_unavailable, file_size_invalid.
Result<CheckedDocument> check_picked_document(const std::string& path);

struct UploadRequest {
  std::vector<std::string> fileIds;
  std::optional<std::string> projectId;
};

// Reads the `request` argument: exactly the members fileIds (strings) and
// projectId (string or null); anything else describes the problem.
std::expected<UploadRequest, std::string> read_upload_request(const nlohmann::json& value);

runtime::Task<Result<nlohmann::json>> document_pick_files(shell::AppHandle* app, AppState& state,
                                                          DocumentUploads& documents, const DocumentDialog& dialog);
runtime::Task<Result<nlohmann::json>> document_upload_start(shell::AppHandle* app, std::shared_ptr<AppState> state,
                                                            std::shared_ptr<DocumentUploads> documents,
                                                            UploadRequest request);

// Keeps the newest kFinishedJobsKept inactive "ready" or "cancelled" jobs
// and removes older ones; every other job stays, in order.
void prune_finished_jobs(std::vector<UploadJob>& jobs);

}  // namespace lumivare::documents
