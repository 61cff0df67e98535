#pragma once
// The commands on existing document jobs: the listing (with the processing
// refresh), cancel, removal and retry.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/command_error.hpp"
#include "core/command_handles.hpp"
#include "documents/upload_job.hpp"
#include "runtime/runtime.hpp"

namespace lumivare::documents {

class DocumentUploads;

// How often the listing asks the service about documents in processing:
// only when strictly more than this has passed since the last refresh.
inline constexpr auto kDocumentRefreshInterval = std::chrono::seconds(10);
// The most documents asked about in one refresh.
inline constexpr std::size_t kRefreshBatch = 10;

// A document in processing, copied out of the list for the refresh.
struct ProcessingRef {
  std::string job_id;
  std::string document_id;
};

// The references of at most `limit` of the account's jobs in "processing"
// with a document id, oldest first.
std::vector<ProcessingRef> collect_processing_jobs(const std::vector<UploadJob>& jobs, std::string_view account_id,
                                                   std::string_view user_id, std::size_t limit);

// Whether a listing at `now` refreshes; sets the stamp when it does.
bool take_refresh_turn(std::chrono::steady_clock::time_point& last_refresh, std::chrono::steady_clock::time_point now);

runtime::Task<Result<nlohmann::json>> document_upload_jobs(shell::AppHandle* app, AppState& state,
                                                           DocumentUploads& documents);
runtime::Task<Result<void>> document_upload_cancel(shell::AppHandle* app, AppState& state, DocumentUploads& documents,
                                                   std::string job_id);
runtime::Task<Result<void>> document_upload_remove(AppState& state, DocumentUploads& documents, std::string job_id);
runtime::Task<Result<void>> document_upload_retry(shell::AppHandle* app, std::shared_ptr<AppState> state,
                                                  std::shared_ptr<DocumentUploads> documents, std::string job_id);

}  // namespace lumivare::documents
