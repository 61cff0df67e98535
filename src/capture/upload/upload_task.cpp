/*
 * Carries one recording from the start command to the end of its processing. The start admits the
 * recording under the token registry's lock and only then spawns the detached task, which loads
 * the record, checks the owner, validates a plan if there is one, transfers unless that plan is
 * complete, and follows the processing. Transfer failures are written into the recording, since
 * the task's own result is dropped. One cancellation token, shared with the registry, runs through
 * all the steps.
 */
#include "capture/upload/upload_task.hpp"

#include <memory>
#include <utility>

#include "base/count_hold.hpp"
#include "base/errors.hpp"
#include "base/pass_on.hpp"
#include "capture/commands/capture_frame.hpp"
#include "capture/store/capture_details.hpp"
#include "capture/store/capture_progress.hpp"
#include "capture/store/capture_states.hpp"
#include "capture/store/capture_store.hpp"
#include "capture/store/upload_tokens.hpp"
#include "capture/upload/multipart_upload.hpp"
#include "capture/upload/processing_follow.hpp"
#include "capture/upload/upload_errors.hpp"
#include "capture/upload/upload_plan.hpp"
#include "capture/upload/upload_shared.hpp"
#include "core/app_state.hpp"
#include "core/app_state_access.hpp"
#include "shell/app_handle.hpp"

namespace lumivare::capture {
namespace {

bool plan_completed(const CaptureManifest& record) { return record.upload && record.upload->completed; }

// Registers a starting upload's token once no upload of the recording runs,
// the recording is the owner's and (unless its upload plan completed) it has
// media to send; marks it uploading when its state allows that. The checks
// run under the token registry's lock, so two starts of one recording cannot
// both pass them.
Result<void> register_upload_blocking(AppState& state, UploadTokens& tokens, const std::string& id,
                                      const CaptureOwner& owner, const runtime::CancellationToken& token) {
  CaptureStore& store = *state.captures;
  const auto admit = [&store, &id, &owner]() -> Result<void> {
    auto record = get_capture_with_live_status(store, owner, id);
    if (!record) return pass_on(record);
    // With a completed plan only the processing is left to follow, so the media file is not looked
    // at and may be gone.
    if (!plan_completed(*record)) {
      if (auto media = choose_upload_media(store, owner, id); !media) return pass_on(media);
    }
    // A state that does not allow an upload is not an error here: the recording is registered
    // unchanged, and the task judges its state again.
    if (capture_action_allowed(CaptureAction::upload, record->state)) {
      auto marked = update_owned_capture(store, owner, id, [](CaptureManifest& copy) -> Result<void> {
        mark_uploading(copy);
        return {};
      });
      if (!marked) return pass_on(marked);
    }
    return {};
  };
  return tokens.register_task(id, token, upload_errors::recording_upload_busy_begin, admit);
}

runtime::Task<Result<CaptureManifest>> persist_upload_state(const std::shared_ptr<CaptureStore>& store,
                                                            const CaptureOwner& owner, const std::string& id) {
  CaptureChange change = [](CaptureManifest& copy) -> Result<void> {
    mark_upload_waiting(copy);
    return {};
  };
  co_return co_await update_owned_capture_async(store, owner, id, std::move(change));
}

runtime::Task<Result<service::SessionIdentity>> check_upload_owner(AppState& state, const CaptureOwner& owner,
                                                                   const std::string& id,
                                                                   const runtime::CancellationToken& token) {
  auto identity = co_await check_upload_owner_unchanged(state, owner);
  // The pause is looked at only when the owner check passed, so an owner or session failure wins
  // when both apply.
  Result<void> open = identity ? upload_pause_error(token) : Result<void>();
  if (identity && open) co_return std::move(*identity);
  CommandError failure = identity ? std::move(open.error()) : std::move(identity.error());
  // Without this the recording could stay uploading with no task behind it. If the write itself
  // fails, its error replaces the first one.
  auto persisted = co_await persist_upload_state(state.captures, owner, id);
  if (!persisted) co_return pass_on(persisted);
  co_return std::unexpected(std::move(failure));
}

// Asks anew on each call, so a window shown or hidden later is noticed. A null app, a missing
// window and a failed query all count as hidden. The app must outlive the callable.
std::function<bool()> main_window_visible(shell::AppHandle* app) {
  return [app]() -> bool {
    if (!app) return false;
    shell::Window* window = app->get_window("main");
    if (!window) return false;
    auto visible = window->is_visible();
    return visible && *visible;
  };
}

// How the transfer phase ended: the identity of its owner check, or the
// failure; only a failure of the transfer itself is recorded in the
// recording (the others were settled already, or leave it as it is).
struct TransferOutcome {
  Result<service::SessionIdentity> result;
  bool record_failure = false;
};

// The transfer phase: permit, second owner check, count, in-flight entry,
// transfer; the guards release all of it on every way out.
runtime::Task<TransferOutcome> run_transfer_phase(const std::shared_ptr<AppState>& state, const std::string& id,
                                                  const CaptureOwner& owner, const runtime::CancellationToken& token,
                                                  const UploadTimings& timings) {
  // A pause also ends the wait for a permit; nothing has been counted or registered by then.
  auto permit = co_await state->uploads.worker_permits().acquire(token);
  if (!permit) {
    auto persisted = co_await persist_upload_state(state->captures, owner, id);
    if (!persisted) co_return TransferOutcome{pass_on(persisted)};
    co_return TransferOutcome{fail(upload_errors::capture_upload_paused)};
  }
  // The wait for a permit can be long, so the account or the pause state may have changed since
  // the first check.
  auto identity = co_await check_upload_owner(*state, owner, id, token);
  if (!identity) co_return TransferOutcome{std::move(identity)};
  // Counts the transfer among the running uploads for as long as it lives.
  const CountHold counted = state->uploads.count_transfer();

  auto reloaded = co_await load_capture_async(state->captures, owner, id);
  if (!reloaded) co_return TransferOutcome{pass_on(reloaded)};
  auto progress = std::make_shared<UploadProgress>();
  // A resumed upload starts its count at the bytes already sent instead of zero, and this is set
  // before the entry is registered with the progress.
  if (auto counters = progress->counters.lock()) (**counters).bytesSent = capture_upload_sent_bytes(*reloaded);
  auto entry = state->captures->register_upload(id, owner, progress);
  if (!entry) {
    co_return TransferOutcome{entry.error() == UploadRegistrationError::already_in_flight
                                  ? fail(upload_errors::recording_upload_busy_task)
                                  : fail(errors::native_state_unavailable)};
  }
  TransferContext transfer{state, id, owner, *identity, token, progress, timings};
  auto sent = co_await run_multipart_upload(transfer);
  if (!sent) co_return TransferOutcome{pass_on(sent), true};
  co_return TransferOutcome{std::move(identity)};
}

runtime::Task<void> settle_failure(const std::shared_ptr<AppState>& state, const std::string& id,
                                   const CaptureOwner& owner, const runtime::CancellationToken& token,
                                   CommandError failure) {
  // The token is read when the change is applied, not when the transfer fails, so a pause arriving
  // in between still leaves the recording paused.
  CaptureChange settle = [token, failure = std::move(failure)](CaptureManifest& copy) -> Result<void> {
    apply_upload_failure(token, failure, copy);
    return {};
  };
  (void)co_await update_owned_capture_async(state->captures, owner, id, std::move(settle));
}

runtime::Task<Result<void>> run_upload_steps(shell::AppHandle* app, const std::shared_ptr<AppState>& state,
                                             const std::string& id, const CaptureOwner& owner,
                                             const runtime::CancellationToken& token, const UploadTimings& timings) {
  auto record = co_await load_capture_async(state->captures, owner, id);
  if (!record) co_return pass_on(record);
  // Registration lets other states through unmarked; a recording in an unsuitable one is turned
  // away here, its stored state untouched.
  if (!capture_action_allowed(CaptureAction::upload_task, record->state)) co_return fail(errors::capture_active_upload);
  auto identity = co_await check_upload_owner(*state, owner, id, token);
  if (!identity) co_return pass_on(identity);

  // A stored plan is checked against the recording's total bytes before use, even when completed.
  // A bad one is settled like a failed transfer, so the recording does not stay uploading.
  if (record->upload) {
    if (auto valid = validate_upload_plan(*record->upload, capture_upload_total_bytes(*record)); !valid) {
      co_await settle_failure(state, id, owner, token, valid.error());
      co_return pass_on(valid);
    }
  }
  if (!plan_completed(*record)) {
    auto transferred = co_await run_transfer_phase(state, id, owner, token, timings);
    if (!transferred.result) {
      if (transferred.record_failure) co_await settle_failure(state, id, owner, token, transferred.result.error());
      co_return pass_on(transferred.result);
    }
    // The follow-up goes on with the identity of the later check.
    identity = std::move(transferred.result);
  }
  FollowContext context{state, id, owner, *identity, token, main_window_visible(app), timings};
  co_return co_await follow_capture_processing(context);
}

}  // namespace

void mark_upload_waiting(CaptureManifest& copy) {
  // A completed plan has no bytes left to wait for, so it is left alone; a paused or failed state
  // also stays.
  if (copy.state == CaptureState::uploading && !plan_completed(copy)) {
    copy.state = CaptureState::upload_waiting;
    copy.error = std::string(upload_errors::upload_waiting_notice);
  }
}

// The order of the tests decides. Cancelled comes first, so a request dropped by a pause is not
// taken for a failure. Otherwise changed media gives failed_local, a 503 upload_waiting, and a 400
// with an unlisted code upload_failed.
void apply_upload_failure(const runtime::CancellationToken& token, const CommandError& failure, CaptureManifest& copy) {
  const bool media = failure.code == upload_errors::capture_media_changed.code;
  if (token.is_cancelled()) {
    copy.state = CaptureState::upload_paused;
  } else if (media) {
    copy.state = CaptureState::failed_local;
  } else if (is_retryable_upload_error(failure)) {
    copy.state = CaptureState::upload_waiting;
  } else {
    copy.state = CaptureState::upload_failed;
  }
  // Chosen apart from the state: the changed-media message is kept even when the token is
  // cancelled, and every other failure shows the paused notice instead of its own text.
  copy.error = media ? failure.message : std::string(upload_errors::upload_paused_notice);
}

runtime::Task<void> run_capture_upload_task(shell::AppHandle* app, std::shared_ptr<AppState> state,
                                            std::shared_ptr<UploadTokens> tokens, std::string id, CaptureOwner owner,
                                            runtime::CancellationToken token, UploadTimings timings) {
  (void)co_await run_upload_steps(app, state, id, owner, token, timings);
  // Reached after success and failure alike, and only once the follow-up has ended, so until then
  // another start of this recording is refused as busy.
  tokens->erase(id);
}

runtime::Task<Result<void>> begin_capture_upload(shell::AppHandle* app, AppState& state,
                                                 std::shared_ptr<UploadTokens> tokens, std::string id,
                                                 CaptureOwner owner, UploadTimings timings) {
  // The detached task can outlive this call and the caller's reference, so it needs shared
  // ownership, and of this very state.
  std::shared_ptr<AppState> shared = app ? try_get_app_state(*app) : nullptr;
  if (!shared || shared.get() != &state || !state.captures) co_return fail(errors::native_state_unavailable);
  // The registry and the task get the same token, so a cancel through the registry reaches the
  // task.
  runtime::CancellationToken token;
  CaptureBody<std::monostate> body = [shared, tokens, id, owner, token]() -> Result<std::monostate> {
    auto registered = register_upload_blocking(*shared, *tokens, id, owner, token);
    if (!registered) return pass_on(registered);
    return std::monostate{};
  };
  // The caller already holds the account lock; asking for it here would wait for itself.
  AccountTurn no_turn;
  auto registered = co_await run_capture_body(std::move(no_turn), std::move(body));
  if (!registered) co_return pass_on(registered);
  // Spawned only after registration succeeded, so a refused start leaves no task behind.
  runtime::spawn(run_capture_upload_task(app, std::move(shared), std::move(tokens), std::move(id), std::move(owner),
                                         std::move(token), std::move(timings)));
  co_return Result<void>();
}

}  // namespace lumivare::capture
