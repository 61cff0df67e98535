/*
 * Fills the upload manager at start-up, ties the clearing of the picked files to the end of the
 * session, and lends the manager's path, write seams and refresh stamp to the free functions that
 * do the saving and the interval check.
 */
#include "documents/document_uploads.hpp"

#include <memory>
#include <utility>

#include "core/app_state.hpp"
#include "documents/job_commands.hpp"

namespace lumivare::documents {

void DocumentUploads::load(std::filesystem::path queue_path, std::vector<UploadJob> jobs) {
  queue_path_ = std::move(queue_path);
  **jobs_.lock() = std::move(jobs);
}

Result<void> DocumentUploads::save_queue(const std::vector<UploadJob>& jobs) const {
  return save_upload_queue(queue_path_, jobs, queue_writes_);
}

Result<bool> DocumentUploads::take_refresh_turn(std::chrono::steady_clock::time_point now) {
  // Checking and moving the stamp share one hold of the lock, so of two listings arriving together
  // only one refreshes.
  auto stamp = last_refresh_.lock_or_error();
  if (!stamp) return std::unexpected(std::move(stamp.error()));
  return documents::take_refresh_turn(**stamp, now);
}

void load_document_uploads(AppState& state, const std::shared_ptr<DocumentUploads>& documents,
                           std::filesystem::path queue_path, std::vector<UploadJob> jobs) {
  documents->load(std::move(queue_path), std::move(jobs));
  // The callback owns a shared_ptr copy, so the manager lives at least as long as the callback
  // does.
  state.session_end.join({.clear_after_sign_out = [documents]() -> Result<void> {
    return documents->change_picked_files([](PickedFiles& picked) -> Result<void> {
      picked.clear();
      return {};
    });
  }});
}

}  // namespace lumivare::documents
