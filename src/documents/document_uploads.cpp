#include "documents/document_uploads.hpp"

#include <memory>
#include <utility>

#include "base/pass_on.hpp"
#include "core/app_state.hpp"

namespace lumivare::documents {

void load_document_uploads(AppState& state, const std::shared_ptr<DocumentUploads>& documents,
                           std::filesystem::path queue_path, std::vector<UploadJob> jobs) {
  documents->upload_queue_path = std::move(queue_path);
  **documents->upload_jobs.lock() = std::move(jobs);
  state.session_end.join({.clear_after_sign_out = [documents]() -> Result<void> {
    auto picked = documents->picked_files.lock_or_error();
    if (!picked) return pass_on(picked);
    (*picked)->clear();
    return {};
  }});
}

Result<void> save_document_queue(const DocumentUploads& documents, const std::vector<UploadJob>& jobs) {
  return save_upload_queue(documents.upload_queue_path, jobs, documents.upload_queue_writes);
}

}  // namespace lumivare::documents
