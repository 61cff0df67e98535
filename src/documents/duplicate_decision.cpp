/*
 * Carries out the user's answer to a duplicate. Both commands check the session, claim the job by
 * setting `active` under the jobs' lock, and then talk to the service with the lock released.
 * Confirm posts the completion and settles the claim together with the outcome; decline deletes
 * the draft and drops the job, settling the claim only when the deletion fails. Once a job is
 * claimed, every path has to go through settle_claim or the removal, since a claim left behind
 * makes later decisions, retries and removals fail.
 */
#include "documents/duplicate_decision.hpp"

#include <utility>

#include "base/errors.hpp"
#include "base/json_members.hpp"
#include "base/pass_on.hpp"
#include "core/app_state.hpp"
#include "documents/document_path.hpp"
#include "documents/document_reply.hpp"
#include "documents/document_uploads.hpp"
#include "documents/job_updates.hpp"
#include "documents/upload_access.hpp"
#include "documents/upload_errors.hpp"

namespace lumivare::documents {
namespace {

// An error that carries no status says nothing about the document, so it does not count as gone.
bool is_not_found(const Result<nlohmann::json>& reply) {
  return !reply && reply.error().status && *reply.error().status == 404;
}

// The draft may be deleted only while every one of these still holds.
bool is_own_unprocessed_draft(const nlohmann::json& document, const UploadJob& job,
                              const service::SessionIdentity& identity) {
  // Dereferences documentId unchecked: the caller must have made sure that it is set, as
  // delete_unprocessed_draft does.
  return json_string_is(document, "id", *job.documentId) &&
         json_string_is(document, "account_id", identity.accountId) &&
         json_string_is(document, "created_by", identity.userId) && json_string_is(document, "status", "uploaded") &&
         json_string_is(document, "completion_state", "pending");
}

// Gives the claim back after the decision; `change` adds what the outcome
// changes. A failed save still leaves the claim released.
runtime::Task<Result<UploadJob>> settle_claim(shell::AppHandle* app, DocumentUploads& documents, std::string job_id,
                                              JobChange change) {
  // Needed besides the full change because a failed save puts the job back as it was, with the
  // claim still set. This one is then applied to the restored job, which keeps its old state but
  // can be decided on again.
  JobChange release = [](UploadJob& job) { job.active = false; };
  JobChange released_and_changed = [change = std::move(change)](UploadJob& job) {
    job.active = false;
    // Decline passes an empty JobChange after a failed deletion, and calling an empty
    // std::function would throw.
    if (change) change(job);
  };
  co_return co_await update_upload_job_keeping(app, documents, std::move(job_id), std::move(released_and_changed),
                                               std::move(release));
}

}  // namespace

runtime::Task<Result<UploadJob>> require_duplicate_confirmation(DocumentUploads& documents, std::string job_id,
                                                                const service::SessionIdentity& identity) {
  // The test and the claim share one hold of the lock, so of two decisions sent at once the second
  // finds `active` set and is refused. Nothing is saved here, so the step needs no run_blocking.
  co_return documents.change_jobs([&job_id, &identity](std::vector<UploadJob>& jobs) -> Result<UploadJob> {
    for (UploadJob& job : jobs) {
      // Another account's job is passed over like an unknown id, so both end in upload_not_found.
      if (job.id != job_id || !job_matches_account(job, identity.accountId, identity.userId)) continue;
      if (job.active || job.state != job_state::duplicate_confirmation_required) {
        return fail(upload_errors::confirmation_unavailable);
      }
      job.active = true;
      // A copy, because a reference into the list must not be used once the lock is released.
      return clone_upload_job(job);
    }
    return fail(upload_errors::upload_not_found);
  });
}

// The POST's outcome, or the failure that kept it from being sent.
runtime::Task<Result<nlohmann::json>> complete_allowing_duplicate(AppState& state, const UploadJob& job,
                                                                  const service::SessionIdentity& identity) {
  // This failure and the path's come back in the same Result as a failed POST, so the confirm
  // command still goes on to release the claim.
  if (!job.documentId) co_return fail(lumivare::errors::native_state_unavailable);
  auto path = document_path(*job.documentId, "/complete");
  if (!path) co_return pass_on(path);
  nlohmann::json body{{"allowDuplicate", true}};
  co_return co_await service::authorized_api_request(state, identity, "POST", std::move(*path), std::move(body));
}

runtime::Task<Result<void>> document_upload_confirm_duplicate(shell::AppHandle* app, AppState& state,
                                                              DocumentUploads& documents, std::string job_id) {
  auto identity = co_await require_uploading_session(state);
  if (!identity) co_return pass_on(identity);
  auto claimed = co_await require_duplicate_confirmation(documents, job_id, *identity);
  if (!claimed) co_return pass_on(claimed);

  auto completed = co_await complete_allowing_duplicate(state, *claimed, *identity);
  // A failure is remembered instead of returned at once, because the claim has to be given back
  // first.
  const bool accepted = completed.has_value();
  // After a failed POST the outcome adds nothing to the release: the job stays in
  // duplicate_confirmation_required and the user can decide again.
  JobChange outcome = [accepted](UploadJob& job) {
    if (!accepted) return;
    job.state = job_state::processing;
    job.error.reset();
  };
  // A failed save is the answer even when the POST failed too: until the
  // queue can be saved again no decision on the job sticks, so that is
  // what the user has to mend first.
  auto settled = co_await settle_claim(app, documents, job_id, std::move(outcome));
  if (!settled) co_return pass_on(settled);
  if (!accepted) co_return pass_on(completed);
  co_return Result<void>();
}

runtime::Task<Result<void>> document_upload_decline_duplicate(shell::AppHandle* app, AppState& state,
                                                              DocumentUploads& documents, std::string job_id) {
  auto identity = co_await service::require_session(state);
  if (!identity) co_return pass_on(identity);
  auto claimed = co_await require_duplicate_confirmation(documents, job_id, *identity);
  if (!claimed) co_return pass_on(claimed);

  auto deleted = co_await delete_unprocessed_draft(state, std::move(*claimed), *identity);
  if (!deleted) {
    (void)co_await settle_claim(app, documents, job_id, JobChange());
    // The deletion's error is the answer even when settling the claim failed too, the reverse of
    // the order in confirm.
    co_return pass_on(deleted);
  }
  auto remove_locked = [app, &documents, &job_id](std::vector<UploadJob>& jobs) -> Result<void> {
    remove_upload_job(jobs, job_id);
    if (auto saved = documents.save_queue(jobs); !saved) return saved;
    signal_uploads(app);
    return {};
  };
  // Both lambdas refer to locals of this coroutine, so the step has to be awaited here and not
  // left to run on its own.
  auto removal = [&documents, &remove_locked] { return documents.change_jobs(remove_locked); };
  co_return co_await runtime::run_blocking(std::move(removal));
}

runtime::Task<Result<void>> delete_unprocessed_draft(AppState& state, UploadJob job,
                                                     service::SessionIdentity identity) {
  // Checks the owner itself, since it can be called without require_duplicate_confirmation having
  // run first.
  if (!job_matches_account(job, identity.accountId, identity.userId))
    co_return fail(upload_errors::upload_owner_mismatch);
  // Without a document id there is no draft to delete, and the decline can go on to remove the
  // job.
  if (!job.documentId) co_return Result<void>();
  auto path = document_path(*job.documentId);
  if (!path) co_return pass_on(path);

  // The path is copied into each request, not moved, because up to three requests use it.
  auto described = co_await service::authorized_api_request(state, identity, "GET", *path, std::nullopt);
  if (is_not_found(described)) co_return Result<void>();
  if (!described) co_return pass_on(described);
  if (!is_own_unprocessed_draft(reply_document(*described), job, identity))
    co_return fail(upload_errors::draft_changed);

  auto deleted = co_await service::authorized_api_request(state, identity, "DELETE", *path, std::nullopt);
  if (deleted) co_return Result<void>();
  // A failed DELETE may still have taken effect, for instance when its reply was lost. One more
  // GET settles it: a 404 counts as deleted, and anything else gives back the DELETE's error, not
  // the GET's.
  auto again = co_await service::authorized_api_request(state, identity, "GET", *path, std::nullopt);
  if (is_not_found(again)) co_return Result<void>();
  co_return pass_on(deleted);
}

}  // namespace lumivare::documents
