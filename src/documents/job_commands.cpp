/*
 * Lists, cancels, removes and retries the signed-in account's upload jobs. Each command first
 * requires a session, then examines the jobs under their lock, and talks to the service only with
 * the lock released. What is needed across that gap is copied out, as ProcessingRef or the retry's
 * Decision, and the job is looked up again by id when a reply is stored. Steps that save the queue
 * go through run_blocking. For cancel, removal and retry another account's job counts as not
 * found.
 */
#include "documents/job_commands.hpp"

#include <algorithm>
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
#include "documents/upload_worker.hpp"
#include "service/session_access.hpp"

namespace lumivare::documents {
namespace {

// States that block a removal. They overlap with already_sent: a job in finalizing or processing
// can be neither removed nor cancelled, while a queued one can be cancelled first and removed once
// `active` is clear.
bool in_progress(std::string_view state) {
  return state == job_state::queued || state == job_state::uploading || state == job_state::finalizing ||
         state == job_state::processing;
}

// States in which a cancel comes too late. Ready is among them but not in in_progress, so a
// finished job can be removed but not cancelled.
bool already_sent(std::string_view state) {
  return state == job_state::processing || state == job_state::finalizing || state == job_state::ready;
}

// The change a refreshed document asks for, if any.
std::optional<JobChange> refresh_change(const nlohmann::json& reply) {
  const nlohmann::json& document = reply_document(reply);
  if (json_string_is(document, "status", "ready")) {
    return JobChange([](UploadJob& job) {
      job.state = job_state::ready;
      job.error.reset();
    });
  }
  if (json_string_is(document, "status", "error") || json_string_is(document, "status", "failed")) {
    return JobChange([](UploadJob& job) {
      job.state = job_state::processing_failed;
      job.error = notices::processing_needs_attention;
    });
  }
  // Any other status leaves the job in processing, to be asked about again on a later turn.
  return std::nullopt;
}

// Errors end here and never reach the listing. That includes the update's: a job removed while its
// GET was under way is no longer found by id, and that result is dropped.
runtime::Task<void> refresh_processing(shell::AppHandle* app, AppState& state, DocumentUploads& documents,
                                       const service::SessionIdentity& identity, std::vector<ProcessingRef> refs) {
  // One request at a time, each finished before the next begins.
  for (const ProcessingRef& ref : refs) {
    auto path = document_path(ref.document_id);
    if (!path) continue;  // an edited document id is never sent anywhere
    auto reply = co_await service::authorized_api_request(state, identity, "GET", std::move(*path), std::nullopt);
    // A failed request costs only this job its refresh; the next reference is still tried.
    if (!reply) continue;
    auto change = refresh_change(*reply);
    if (!change) continue;
    (void)co_await update_upload_job(app, documents, ref.job_id, std::move(*change));
  }
}

// The account's job with that id, for the commands that refuse others'.
UploadJob* find_account_job(std::vector<UploadJob>& jobs, std::string_view job_id, std::string_view account_id,
                            std::string_view user_id) {
  // The pointer goes into the vector, so it holds only under the jobs' lock and until a job is
  // added or removed.
  for (UploadJob& job : jobs) {
    if (job.id == job_id && job_matches_account(job, account_id, user_id)) return &job;
  }
  return nullptr;
}

}  // namespace

std::vector<ProcessingRef> collect_processing_jobs(const std::vector<UploadJob>& jobs, std::string_view account_id,
                                                   std::string_view user_id, std::size_t limit) {
  std::vector<ProcessingRef> refs;
  for (const UploadJob& job : jobs) {
    // Counts the jobs taken, not those looked at. With a limit of 2 and one account's jobs in
    // processing, ready, processing, processing, all with document ids, the first and third are
    // taken. A limit of 0 gives an empty list.
    if (refs.size() >= limit) break;
    if (!job_matches_account(job, account_id, user_id) || job.state != job_state::processing || !job.documentId) {
      continue;
    }
    refs.push_back(ProcessingRef{job.id, *job.documentId});
  }
  return refs;
}

bool take_refresh_turn(std::chrono::steady_clock::time_point& last_refresh, std::chrono::steady_clock::time_point now) {
  // With a last refresh at 100 s, a listing at 110 s is refused and one at 111 s is let through. A
  // refusal leaves the stamp alone, so frequent listings cannot keep putting off the next refresh.
  if (now - last_refresh <= kDocumentRefreshInterval) return false;
  last_refresh = now;
  return true;
}

runtime::Task<Result<nlohmann::json>> document_upload_jobs(shell::AppHandle* app, AppState& state,
                                                           DocumentUploads& documents) {
  auto identity = co_await service::require_session(state);
  if (!identity) co_return pass_on(identity);

  // The turn is used up before any request is sent, so a refresh whose requests all fail is not
  // repeated by the very next listing but waits out the interval.
  auto refresh = documents.take_refresh_turn(std::chrono::steady_clock::now());
  if (!refresh) co_return pass_on(refresh);
  if (*refresh) {
    auto refs = documents.change_jobs([&identity](std::vector<UploadJob>& jobs) -> Result<std::vector<ProcessingRef>> {
      return collect_processing_jobs(jobs, identity->accountId, identity->userId, kRefreshBatch);
    });
    if (!refs) co_return pass_on(refs);
    co_await refresh_processing(app, state, documents, *identity, std::move(*refs));
  }

  // Locks the list a second time, after the refresh, so the views show the states it has just
  // stored.
  co_return documents.change_jobs([&identity](std::vector<UploadJob>& jobs) -> Result<nlohmann::json> {
    nlohmann::json views = nlohmann::json::array();
    // Walks from the back, so the job added to the list last is shown first.
    for (auto job = jobs.rbegin(); job != jobs.rend(); ++job) {
      if (job_matches_account(*job, identity->accountId, identity->userId)) views.push_back(upload_job_view(*job));
    }
    return views;
  });
}

runtime::Task<Result<void>> document_upload_cancel(shell::AppHandle* app, AppState& state, DocumentUploads& documents,
                                                   std::string job_id) {
  auto session = co_await require_upload_session(state);
  if (!session) co_return pass_on(session);
  auto cancel = [app, &documents, &job_id, &session](std::vector<UploadJob>& jobs) -> Result<void> {
    UploadJob* job = find_account_job(jobs, job_id, session->accountId, session->userId);
    if (job == nullptr) return fail(upload_errors::upload_not_found);
    // Only the states in already_sent are refused; cancelling a job that is already cancelled
    // passes and saves again.
    if (already_sent(job->state)) return fail(upload_errors::upload_already_sent);
    // Changes the job directly instead of through change_and_save_locked, so a failed save is not
    // rolled back: the job stays cancelled in memory, in step with its token, and the caller gets
    // the save's error.
    job->cancelToken.cancel();
    job->state = job_state::cancelled;
    job->error = notices::cancelled_locally;
    if (auto saved = documents.save_queue(jobs); !saved) return saved;
    signal_uploads(app);
    return {};
  };
  auto step = [&documents, &cancel] { return documents.change_jobs(cancel); };
  co_return co_await runtime::run_blocking(std::move(step));
}

// Takes no application handle and so sends no desktop:uploads; the caller has to list the jobs
// again to see the removal.
runtime::Task<Result<void>> document_upload_remove(AppState& state, DocumentUploads& documents, std::string job_id) {
  auto identity = co_await service::require_session(state);
  if (!identity) co_return pass_on(identity);
  auto removal = [&documents, &job_id, &identity](std::vector<UploadJob>& jobs) -> Result<void> {
    UploadJob* job = find_account_job(jobs, job_id, identity->accountId, identity->userId);
    if (job == nullptr) return fail(upload_errors::upload_not_found);
    // The state alone is not enough: a job claimed for a duplicate decision is in
    // duplicate_confirmation_required, which in_progress does not cover, and only `active` shows
    // that it is held.
    if (job->active || in_progress(job->state)) return fail(upload_errors::upload_active_remove);
    remove_upload_job(jobs, job_id);
    return documents.save_queue(jobs);
  };
  auto step = [&documents, &removal] { return documents.change_jobs(removal); };
  co_return co_await runtime::run_blocking(std::move(step));
}

// Picks one of two ways under the jobs' lock. A failed or cancelled upload goes back to queued and
// is handed to start_upload_job; a document whose processing failed is sent for processing again,
// with no worker involved. The shared_ptrs let what is started outlive this command.
runtime::Task<Result<void>> document_upload_retry(shell::AppHandle* app, std::shared_ptr<AppState> state,
                                                  std::shared_ptr<DocumentUploads> documents, std::string job_id) {
  auto identity = co_await require_uploading_session(*state);
  if (!identity) co_return pass_on(identity);

  enum class Next { start_worker, reprocess };
  struct Decision {
    Next next;
    std::string document_path;
  };
  auto decide_locked = [app, &documents, &job_id, &identity](std::vector<UploadJob>& jobs) -> Result<Decision> {
    UploadJob* job = find_account_job(jobs, job_id, identity->accountId, identity->userId);
    if (job == nullptr) return fail(upload_errors::upload_not_found);
    if (job->active) return fail(upload_errors::upload_active_retry);
    if (job->state == job_state::error || job->state == job_state::cancelled) {
      // A stored document id is reconciled by the worker; one that is not
      // a UUID would go into its paths, so it is refused here, unchanged.
      if (job->documentId) {
        if (auto path = document_path(*job->documentId); !path) return pass_on(path);
      }
      // A copy, because change_and_save_locked takes a view of the id and may overwrite the whole
      // job that job->id belongs to.
      const std::string id = job->id;
      auto queued = change_and_save_locked(*documents, jobs, id, [](UploadJob& changed) {
        // After a cancel the old token stays cancelled, so without a new one the queued job would
        // start out cancelled.
        changed.cancelToken = runtime::CancellationToken();
        changed.state = job_state::queued;
        changed.error.reset();
      });
      if (!queued) return pass_on(queued);
      signal_uploads(app);
      return Decision{Next::start_worker, {}};
    }
    if (job->state == job_state::processing_failed) {
      if (!job->documentId) return fail(lumivare::errors::native_state_unavailable);
      auto path = document_path(*job->documentId);
      if (!path) return pass_on(path);
      // Nothing is changed or claimed on this way: the job stays in processing_failed until the
      // service has answered, so a failed request below leaves it open to another retry.
      return Decision{Next::reprocess, std::move(*path)};
    }
    // The states left over, such as uploading, processing, ready or
    // duplicate_confirmation_required, get the same refusal as a job that is held.
    return fail(upload_errors::upload_active_retry);
  };
  auto decide = [&documents, &decide_locked] { return documents->change_jobs(decide_locked); };
  auto decision = co_await runtime::run_blocking(std::move(decide));
  if (!decision) co_return pass_on(decision);

  if (decision->next == Next::start_worker) {
    // Starts only after the queued state has been saved and the jobs' lock released by the step
    // above.
    auto start = [app, state, documents, &job_id] { start_upload_job(app, state, documents, job_id); };
    co_await runtime::run_blocking(std::move(start));
    co_return Result<void>();
  }

  auto described =
      co_await service::authorized_api_request(*state, *identity, "GET", decision->document_path, std::nullopt);
  if (!described) co_return pass_on(described);
  const nlohmann::json& document = reply_document(*described);
  // The document's present status decides what is sent. A "ready" one makes the job ready and a
  // "processing" one makes it processing, both without a POST; any other, such as "error", is
  // posted to /reprocess first, and the job then becomes processing.
  std::string next_state(job_state::processing);
  if (json_string_is(document, "status", "ready")) {
    next_state = job_state::ready;
  } else if (!json_string_is(document, "status", "processing")) {
    std::string reprocess_path = decision->document_path + "/reprocess";
    auto reprocessed = co_await service::authorized_api_request(*state, *identity, "POST", std::move(reprocess_path),
                                                                nlohmann::json::object());
    if (!reprocessed) co_return pass_on(reprocessed);
  }
  JobChange settle = [&next_state](UploadJob& job) {
    job.state = next_state;
    job.error.reset();
  };
  // When this save fails after an accepted POST, the job is put back to processing_failed. The
  // next retry asks for the status first, so a document found in "processing" is not posted a
  // second time.
  auto updated = co_await update_upload_job(app, *documents, job_id, std::move(settle));
  if (!updated) co_return pass_on(updated);
  co_return Result<void>();
}

}  // namespace lumivare::documents
