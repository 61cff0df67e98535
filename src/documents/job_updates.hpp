#pragma once
// The one way a job change is saved: under the job list's lock, find the
// job by id, keep a copy, change it, save the whole list, and either put
// the copy back (the save failed) or signal desktop:uploads.
//
// A step that saves holds a plain mutex across an fsync, so it runs whole
// as one blocking job: the lock is taken and released on that job's thread,
// and no run-time worker waits on the disk.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/command_error.hpp"
#include "documents/upload_job.hpp"
#include "runtime/runtime.hpp"

namespace lumivare {
namespace shell {
class AppHandle;
}
}  // namespace lumivare

namespace lumivare::documents {

class DocumentUploads;

using JobChange = std::function<void(UploadJob&)>;

// Sends desktop:uploads (null payload); a failure to send is ignored, and
// without an application handle (unit tests) nothing is sent.
void signal_uploads(shell::AppHandle* app) noexcept;

// Under the list's lock (the caller holds it): the job with `job_id` is
// changed and the list saved. On a failed save the job is put back as it
// was, then `kept_on_failure` (when given) is applied to it, for the part of
// a change that stands even so (a released claim). Gives the changed job,
// or native_state_unavailable when no job has that id, or the save's error.
Result<UploadJob> change_and_save_locked(const DocumentUploads& documents, std::vector<UploadJob>& jobs,
                                         std::string_view job_id, const JobChange& change,
                                         const JobChange& kept_on_failure = {});

// The job update step: locks the list, changes and saves as above, signals
// on success. Runs as one blocking job.
runtime::Task<Result<UploadJob>> update_upload_job(shell::AppHandle* app, DocumentUploads& documents,
                                                   std::string job_id, JobChange change);

// The same step with `kept_on_failure`, for the worker's and the
// commands' own saves.
runtime::Task<Result<UploadJob>> update_upload_job_keeping(shell::AppHandle* app, DocumentUploads& documents,
                                                           std::string job_id, JobChange change,
                                                           JobChange kept_on_failure);

}  // namespace lumivare::documents
