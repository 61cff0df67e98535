/*
 * Runs one upload job from start to end in the background. start_upload_job counts the transfer,
 * marks the job active and spawns run_document_upload, which waits for a permit, makes one
 * attempt, and then cleans up and releases the job whatever the outcome. An attempt checks
 * session, owner and file, obtains a draft if the job has none, asks the service what is left to
 * do, and sends or completes accordingly. The shared job list is the record of progress: steps
 * write to it by job id and work on copies, and cancellation travels through the token those
 * copies share.
 */
#include "documents/upload_worker.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <mutex>
#include <utility>

#include "base/count_hold.hpp"
#include "base/errors.hpp"
#include "base/json_members.hpp"
#include "base/pass_on.hpp"
#include "base/unique_fd.hpp"
#include "core/app_state.hpp"
#include "documents/document_path.hpp"
#include "documents/document_reply.hpp"
#include "documents/document_uploads.hpp"
#include "documents/duplicate_decision.hpp"
#include "documents/job_updates.hpp"
#include "documents/presign_contract.hpp"
#include "documents/raw_upload.hpp"
#include "documents/upload_errors.hpp"
#include "runtime/time.hpp"
#include "service/commands/api_request.hpp"
#include "service/session_access.hpp"
#include "shell/events.hpp"

namespace lumivare::documents {
namespace {

// The job's state after a failed attempt, by the failure's code.
std::string failed_state(const CommandError& error) {
  // The choice rests on the code, not on the message. Any code without a state of its own gives
  // "error".
  if (error.code == "duplicate_confirmation_required") return std::string(job_state::duplicate_confirmation_required);
  if (error.code == "document_processing_failed") return std::string(job_state::processing_failed);
  return std::string(job_state::error);
}

// The file opened for the checks and the upload, and whether it is still
// the one that was queued.
Result<UniqueFd> open_checked_file(const UploadJob& job) {
  // Non-blocking, so that a FIFO put in the file's place cannot hold the
  // open; for a regular file the flag changes nothing.
  UniqueFd file(::open(job.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file) return fail(upload_errors::file_unavailable_upload);
  // The status is taken from the open descriptor, not from the path, so the checks concern the
  // same file that the upload will read.
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return fail(lumivare::errors::native_state_unavailable);
  if (!S_ISREG(status.st_mode) || static_cast<std::uint64_t>(status.st_size) != job.totalBytes) {
    return fail(upload_errors::file_changed);
  }
  return file;
}

// What one attempt carries between its steps. The snapshot is a copy of the job that is replaced
// after some of the writes; it is empty until the first write in run_attempt returns, so nothing
// may read it before that. The object lives in the frame of run_document_upload, which keeps
// references to it valid across each co_await.
struct Attempt {
  shell::AppHandle* app;
  std::shared_ptr<AppState> state;
  std::shared_ptr<DocumentUploads> documents;
  std::string job_id;
  UploadJob snapshot;
};

// Every state the attempt writes goes through here. A job cancelled
// meanwhile keeps its "cancelled": the cancel has already answered the user,
// so the attempt ends there, and the clean-up deletes the draft as for any
// cancel.
runtime::Task<Result<UploadJob>> write_attempt_state(Attempt& attempt, JobChange change) {
  // The token is tested inside the change itself, at the moment the job is altered, so a cancel
  // that came while the change was waiting is respected.
  JobChange unless_cancelled = [change = std::move(change)](UploadJob& job) {
    if (!job.cancelToken.is_cancelled()) change(job);
  };
  auto written =
      co_await update_upload_job(attempt.app, *attempt.documents, attempt.job_id, std::move(unless_cancelled));
  if (!written) co_return pass_on(written);
  // The returned copy shares the job's token, so this also sees a cancel that came after the
  // change was applied.
  if (written->cancelToken.is_cancelled()) co_return fail(upload_errors::upload_cancelled);
  co_return std::move(*written);
}

// Finishes a document whose bytes the service already has. The job is saved as "finalizing" before
// the request, so an exit during the request leaves a state that start-up recognises as
// interrupted.
runtime::Task<Result<void>> complete_document(Attempt& attempt, const service::SessionIdentity& identity,
                                              const std::string& document_id) {
  auto path = document_path(document_id, "/complete");
  if (!path) co_return pass_on(path);
  JobChange mark_job_finalizing = [](UploadJob& job) {
    job.state = job_state::finalizing;
    // Set to the full size here because a job that only needs completing sends no bytes in this
    // attempt: one of 1,000 bytes goes straight to 1,000.
    job.sentBytes = job.totalBytes;
  };
  auto finalizing = co_await write_attempt_state(attempt, std::move(mark_job_finalizing));
  if (!finalizing) co_return pass_on(finalizing);
  nlohmann::json body = nlohmann::json::object();
  // Duplicates are not allowed on the first try. If the failure carries the code
  // duplicate_confirmation_required, failed_state gives the job the state of that name.
  body["allowDuplicate"] = false;
  auto completed =
      co_await service::authorized_api_request(*attempt.state, identity, "POST", std::move(*path), std::move(body));
  if (!completed) co_return pass_on(completed);
  JobChange mark_job_processing = [](UploadJob& job) {
    job.state = job_state::processing;
    job.error.reset();
  };
  auto processing = co_await write_attempt_state(attempt, std::move(mark_job_processing));
  if (!processing) co_return pass_on(processing);
  co_return Result<void>();
}

// The descriptor is borrowed: the caller keeps it open until this returns. The token comes from
// the snapshot, so cancelling the job abandons the transfer.
runtime::Task<Result<void>> upload_file(Attempt& attempt, const service::SessionIdentity& identity,
                                        const std::string& document_id, int file) {
  auto path = document_path(document_id, "/raw");
  if (!path) co_return pass_on(path);
  RawUpload upload{std::move(*path), attempt.snapshot.mime, attempt.snapshot.totalBytes, file,
                   attempt.documents->worker_limits().raw_upload};
  co_return co_await send_raw_upload(*attempt.state, identity, std::move(upload), attempt.snapshot.cancelToken);
}

// Makes one attempt and returns its first failure without recording it; the caller does that. The
// cheap local checks come before the first request about the document.
runtime::Task<Result<void>> run_attempt(Attempt& attempt) {
  AppState& state = *attempt.state;
  JobChange mark_uploading = [](UploadJob& job) {
    job.state = job_state::uploading;
    job.error.reset();
  };
  auto uploading = co_await write_attempt_state(attempt, std::move(mark_uploading));
  if (!uploading) co_return pass_on(uploading);
  attempt.snapshot = std::move(*uploading);

  auto identity = co_await service::require_session(state);
  if (!identity) co_return pass_on(identity);
  // The queue outlives a sign-in, so the job may belong to somebody other than the current
  // session. Checking here keeps it from being sent under the wrong account.
  if (!job_matches_account(attempt.snapshot, identity->accountId, identity->userId)) {
    co_return fail(upload_errors::upload_owner_mismatch);
  }

  // The file is opened on the blocking pool because a slow disk may hold the call. It happens
  // before presigning, so a missing or changed file does not create a draft.
  auto open_file = [&snapshot = attempt.snapshot] { return open_checked_file(snapshot); };
  auto opened = co_await runtime::run_blocking(std::move(open_file));
  if (!opened) co_return pass_on(opened);
  const UniqueFd file = std::move(*opened);

  // A job that kept its id from an earlier attempt skips presigning and continues with the same
  // draft.
  if (!attempt.snapshot.documentId) {
    auto presigned = co_await service::authorized_api_request(state, *identity, "POST", "/api/documents/presign",
                                                              presign_body(attempt.snapshot));
    if (!presigned) co_return pass_on(presigned);
    auto document_id = check_presign_reply(*presigned);
    if (!document_id) co_return pass_on(document_id);
    JobChange record_document_id = [&document_id](UploadJob& job) { job.documentId = *document_id; };
    // This write does not go through write_attempt_state, because the id must be recorded even
    // when the job was cancelled during the request. Without it, clean_up_cancelled would have no
    // draft to delete.
    auto recorded =
        co_await update_upload_job(attempt.app, *attempt.documents, attempt.job_id, std::move(record_document_id));
    if (!recorded) co_return pass_on(recorded);
    attempt.snapshot = std::move(*recorded);
  }
  const std::string document_id = attempt.snapshot.documentId.value_or(std::string());

  auto read_path = document_path(document_id);
  if (!read_path) co_return pass_on(read_path);
  // Asked for a new draft as well, so first attempts and retries take the same path from here on.
  auto described =
      co_await service::authorized_api_request(state, *identity, "GET", std::move(*read_path), std::nullopt);
  if (!described) co_return pass_on(described);
  // The document is a reference taken from the reply, so the reply has to stay in scope through
  // the switch.
  const nlohmann::json& document = reply_document(*described);
  switch (reconcile_decision(document)) {
    case Reconcile::processing_failed:
      co_return fail(upload_errors::document_processing_failed);
    case Reconcile::settled: {
      // Only "processing" or "ready" leads here, and both are also job states, so the service's
      // word can be stored as it is.
      const std::string status = json_string_member(document, "status").value_or(std::string());
      JobChange apply_upload_reply = [&status](UploadJob& job) {
        job.state = status;
        job.sentBytes = job.totalBytes;
        job.error.reset();
      };
      auto applied = co_await write_attempt_state(attempt, std::move(apply_upload_reply));
      if (!applied) co_return pass_on(applied);
      co_return Result<void>();
    }
    // The bytes arrived in an earlier attempt, so sending is skipped and only the completion below
    // remains.
    case Reconcile::complete_only:
      break;
    case Reconcile::upload: {
      auto sent = co_await upload_file(attempt, *identity, document_id, file.get());
      if (!sent) co_return pass_on(sent);
      break;
    }
  }
  co_return co_await complete_document(attempt, *identity, document_id);
}

// Records a failed upload in its job, unless the job was cancelled meanwhile
// (then it is saved and signalled unchanged).
runtime::Task<void> record_failure(shell::AppHandle* app, DocumentUploads& documents, const std::string& job_id,
                                   const CommandError& error) {
  // The step saves the list to disk, so it runs on the blocking pool. Its captured references stay
  // valid because this coroutine waits for it to end.
  auto step = [&] {
    auto changed = documents.change_jobs([&](std::vector<UploadJob>& jobs) {
      return change_and_save_locked(documents, jobs, job_id, [&error](UploadJob& job) {
        if (job.state == job_state::cancelled) return;
        job.state = failed_state(error);
        job.error = error.message;
      });
    });
    // The signal is sent only after the change succeeded, so listeners are not told of a failure
    // that was not stored.
    if (changed) signal_uploads(app);
  };
  co_await runtime::run_blocking(std::move(step));
}

// Joins the session check and the deletion in one task, so that a single timeout can cover both.
// Every failure becomes false, as the caller only needs to know whether the deletion was
// confirmed.
runtime::Task<bool> draft_deleted(AppState& state, UploadJob job) {
  auto identity = co_await service::require_session(state);
  if (!identity) co_return false;
  auto deleted = co_await delete_unprocessed_draft(state, std::move(job), std::move(*identity));
  co_return deleted.has_value();
}

// Deletes a cancelled job's cloud draft, within one time limit for the
// session check and every request together.
runtime::Task<void> clean_up_cancelled(shell::AppHandle* app, AppState& state, DocumentUploads& documents,
                                       const std::string& job_id) {
  // Copies the job out, so the list is not held during the requests that follow.
  auto cancelled = documents.change_jobs([&job_id](std::vector<UploadJob>& jobs) -> Result<std::optional<UploadJob>> {
    for (const UploadJob& job : jobs) {
      if (job.id == job_id && job.state == job_state::cancelled) return clone_upload_job(job);
    }
    return std::nullopt;
  });
  // Nothing is left to do when the list could not be read, the job is not cancelled, or it was
  // cancelled before a draft id was recorded.
  if (!cancelled || !*cancelled || !(*cancelled)->documentId) co_return;
  auto deletion = draft_deleted(state, std::move(**cancelled));
  auto outcome = co_await runtime::with_timeout(documents.worker_limits().draft_cleanup, std::move(deletion));
  // A timeout gives no value and counts as not deleted, even though the service may have carried
  // out the request.
  const bool deleted = outcome.value_or(false);
  JobChange note_cleanup = [deleted](UploadJob& job) {
    if (deleted) {
      // The id is cleared only after a confirmed deletion, so a later attempt asks for a new draft
      // instead of using a deleted one.
      job.documentId.reset();
      job.sentBytes = 0;
      job.error = notices::draft_deletion_requested;
    } else {
      job.error = notices::draft_cleanup_unconfirmed;
    }
  };
  (void)co_await update_upload_job(app, documents, job_id, std::move(note_cleanup));
}

// Runs after the clean-up, so the job still counts as active while its draft is being deleted.
runtime::Task<void> release_job(shell::AppHandle* app, DocumentUploads& documents, const std::string& job_id) {
  JobChange not_active = [](UploadJob& job) { job.active = false; };
  JobChange still_not_active = not_active;
  (void)co_await update_upload_job_keeping(app, documents, job_id, std::move(not_active), std::move(still_not_active));
}

runtime::Task<void> tell_if_signed_out(shell::AppHandle* app, AppState& state) {
  // The answer is copied out in a short scope, so the session lock is released before the event is
  // sent.
  bool signed_out = false;
  {
    auto guard = co_await service::lock_session(state);
    signed_out = !guard->session.has_value();
  }
  if (signed_out && app != nullptr) {
    nlohmann::json payload = nlohmann::json::object();
    payload["session"] = nullptr;
    (void)shell::emit_ui_event(*app, "desktop:session", payload);
  }
}

// Asked once the permit is held, because a job can be cancelled or removed while it waits. A
// missing job, a cancelled one and a failed read of the list all give false.
bool should_attempt(DocumentUploads& documents, const std::string& job_id) {
  auto attempt = documents.change_jobs([&job_id](std::vector<UploadJob>& jobs) -> Result<bool> {
    for (const UploadJob& job : jobs) {
      if (job.id == job_id) return !job.cancelToken.is_cancelled();
    }
    return false;
  });
  return attempt.value_or(false);
}

}  // namespace

void start_upload_job(shell::AppHandle* app, std::shared_ptr<AppState> state,
                      std::shared_ptr<DocumentUploads> documents, std::string job_id) {
  // Counted before anything else, until the worker's last steps.
  CountHold counted = state->uploads.count_transfer();
  // The job is marked before the worker is spawned, so it is normally already active when this
  // function returns. The pointers are moved only afterwards, as this block still uses them.
  try {
    auto marked = documents->change_jobs([&](std::vector<UploadJob>& jobs) {
      return change_and_save_locked(*documents, jobs, job_id, [](UploadJob& job) { job.active = true; });
    });
    if (marked) signal_uploads(app);
  } catch (...) {
    // Marking is best effort: the worker runs and ends either way.
  }
  runtime::spawn(
      run_document_upload(app, std::move(state), std::move(documents), std::move(job_id), std::move(counted)));
}

// The pointers and the id are taken by value, so they live in this frame and the references passed
// to the steps below stay valid until the end.
runtime::Task<void> run_document_upload(shell::AppHandle* app, std::shared_ptr<AppState> state,
                                        std::shared_ptr<DocumentUploads> documents, std::string job_id,
                                        CountHold counted) {
  // Held to the very end; if the run time drops this frame at shutdown the
  // permit and the count go back with it.
  runtime::SemaphorePermit permit = co_await state->uploads.worker_permits().acquire();

  if (should_attempt(*documents, job_id)) {
    Attempt attempt{app, state, documents, job_id, UploadJob{}};
    auto outcome = co_await run_attempt(attempt);
    if (!outcome) co_await record_failure(app, *documents, job_id, outcome.error());
  }
  // Runs even when no attempt was made, since a job cancelled while waiting may hold a draft id
  // from an earlier attempt.
  co_await clean_up_cancelled(app, *state, *documents, job_id);
  co_await release_job(app, *documents, job_id);
  co_await tell_if_signed_out(app, *state);
  // Released after the last step that touches the job or the session, so the transfer is counted
  // until its clean-up is over.
  counted.release();
  permit.release();
}

}  // namespace lumivare::documents
