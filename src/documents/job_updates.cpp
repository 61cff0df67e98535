/*
 * Changes one job and saves the whole queue, undoing the change in memory when the save fails. The
 * two tasks wrap change_and_save_locked in change_jobs and signal once the lock is released; code
 * that already holds the lock calls it directly and sends the signal itself.
 */
#include "documents/job_updates.hpp"

#include <algorithm>
#include <utility>

#include "base/errors.hpp"
#include "base/pass_on.hpp"
#include "documents/document_uploads.hpp"
#include "shell/events.hpp"

namespace lumivare::documents {
namespace {

std::vector<UploadJob>::iterator find_job(std::vector<UploadJob>& jobs, std::string_view job_id) {
  return std::find_if(jobs.begin(), jobs.end(), [&](const UploadJob& job) { return job.id == job_id; });
}

}  // namespace

void signal_uploads(shell::AppHandle* app) noexcept {
  if (app == nullptr) return;
  // An exception leaving a noexcept function would end the program. The callers have already saved
  // their change, so only the notice is lost.
  try {
    (void)shell::emit_signal_event(*app, "desktop:uploads");
  } catch (...) {
  }
}

Result<UploadJob> change_and_save_locked(const DocumentUploads& documents, std::vector<UploadJob>& jobs,
                                         std::string_view job_id, const JobChange& change,
                                         const JobChange& kept_on_failure) {
  auto found = find_job(jobs, job_id);
  if (found == jobs.end()) return fail(errors::native_state_unavailable);
  UploadJob kept = clone_upload_job(*found);
  change(*found);
  // Copied while the lock is held, so the caller can use the result after its release.
  UploadJob changed = clone_upload_job(*found);
  if (auto saved = documents.save_queue(jobs); !saved) {
    // Found again by id: the change itself cannot have moved it, but the
    // lookup costs nothing and keeps this right if it ever could.
    auto again = find_job(jobs, job_id);
    if (again != jobs.end()) {
      *again = std::move(kept);
      // Comes after the old copy is put back, which would otherwise overwrite it. It changes
      // memory only and reaches the file with the next save that succeeds.
      if (kept_on_failure) kept_on_failure(*again);
    }
    return pass_on(saved);
  }
  return changed;
}

runtime::Task<Result<UploadJob>> update_upload_job_keeping(shell::AppHandle* app, DocumentUploads& documents,
                                                           std::string job_id, JobChange change,
                                                           JobChange kept_on_failure) {
  // The step refers to the coroutine's own by-value parameters, which stay in its frame while the
  // step is awaited.
  auto step = [app, &documents, &job_id, &change, &kept_on_failure]() -> Result<UploadJob> {
    auto changed = documents.change_jobs([&](std::vector<UploadJob>& jobs) {
      return change_and_save_locked(documents, jobs, job_id, change, kept_on_failure);
    });
    if (changed) signal_uploads(app);
    return changed;
  };
  co_return co_await runtime::run_blocking(std::move(step));
}

runtime::Task<Result<UploadJob>> update_upload_job(shell::AppHandle* app, DocumentUploads& documents,
                                                   std::string job_id, JobChange change) {
  // Left empty, so a failed save restores the job completely, a claim it held included.
  JobChange nothing_kept;
  co_return co_await update_upload_job_keeping(app, documents, std::move(job_id), std::move(change),
                                               std::move(nothing_kept));
}

}  // namespace lumivare::documents
