#include "service/commands/session_end.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "base/errors.hpp"
#include "capture/store/active_capture.hpp"
#include "core/app_state.hpp"
#include "core/app_state_access.hpp"
#include "service/commands/pending_browser_sign_in.hpp"
#include "service/session_access.hpp"
#include "shell/app_handle.hpp"
#include "shell/events.hpp"

namespace lumivare::service {
namespace {

bool session_is_held(AppState& state) {
  auto guard = try_lock_session(state);
  // A lock that a change holds or waits for counts as held: whoever it is
  // is working on the session.
  if (!guard) return true;
  return (*guard)->session.has_value();
}

}  // namespace

Result<void> ensure_no_active_capture(AppState& state) {
  const std::shared_ptr<capture::CaptureStore> store = state.captures;
  if (store && capture::has_active_capture(*store)) return fail(errors::capture_active_account);
  return {};
}

runtime::Task<Result<void>> cancel_pending_sign_ins(AppState& state) {
  if (!state.browser_sign_in) co_return Result<void>();
  std::optional<PendingBrowserSignIn> taken;
  {
    auto slot = state.browser_sign_in->lock_or_error();
    if (!slot) co_return std::unexpected(std::move(slot.error()));
    taken = std::move(slot->get());
    slot->get().reset();
  }
  if (!taken) co_return Result<void>();
  taken->token.cancel();
  if (taken->launch_finished) {
    auto launched = taken->launch_finished->cancelled();
    co_await std::move(launched);
  }
  if (auto guard = try_lock_session_for_change(state)) {
    std::optional<PendingSelection>& selection = (*guard)->pending_selection;
    // Only the choice that this very attempt offered goes with it.
    if (selection && selection->cancellation && selection->browser_attempt_id == taken->attempt_id) {
      selection.reset();
    }
  }
  cancel_pending_browser_sign_in(state, std::move(taken));
  co_return Result<void>();
}

void cancel_session_bound_work(AppState& state) {
  if (const std::shared_ptr<SessionBoundWork> work = state.session_bound_work) work->cancel_session_work(state);
  if (auto tokens = state.capture_upload_tokens.lock()) {
    for (const auto& [recording, token] : tokens->get()) token.cancel();
  }
}

void revoke_playback_grants(AppState& state) {
  if (const std::shared_ptr<SessionBoundWork> work = state.session_bound_work) work->revoke_playback(state);
}

runtime::Task<Result<void>> settle_signed_out_state(AppState& state) {
  // The cheap check that nearly every call ends with.
  if (session_is_held(state)) co_return Result<void>();

  auto account = co_await state.account_lock.lock();
  // Somebody may have signed in, or be signing in, while we waited.
  if (session_is_held(state)) co_return Result<void>();

  revoke_playback_grants(state);
  cancel_session_bound_work(state);

  const std::shared_ptr<capture::CaptureStore> store = state.captures;
  if (!store || !capture::has_active_capture(*store)) co_return Result<void>();

  // The blocking body joins the writer thread and reads the WAV files; it
  // runs to its end even if this task is dropped, and account_lock is held
  // until it has.
  // A named job: g++ 12 destroys a temporary of a co_await expression twice.
  auto interrupt = [store]() -> Result<void> {
    try {
      return capture::interrupt_active_recordings(*store);
    } catch (...) {
      return fail(errors::native_state_unavailable);
    }
  };
  Result<void> settled = fail(errors::native_state_unavailable);
  try {
    settled = co_await runtime::run_blocking(std::move(interrupt));
  } catch (...) {
    settled = fail(errors::native_state_unavailable);
  }
  co_return settled;
}

SignedOutReconciler signed_out_reconciler() { return &settle_signed_out_state; }

void announce_session_ended(shell::AppHandle* app, AppState& state) {
  if (app == nullptr) return;
  auto guard = try_lock_session(state);
  if (!guard || (*guard)->session || (*guard)->signed_out_by_user) return;
  const nlohmann::json payload = {{"notice", kSessionEndedNotice}, {"session", nullptr}};
  (void)shell::emit_ui_event(*app, "desktop:session", payload);
}

SubsystemHooks session_end_hooks() {
  SubsystemHooks hooks;
  // The quit guard asks on the main thread: the store's locks are only ever
  // held briefly, so a lock that a reader holds right now is waited for
  // rather than taken for a recording.
  hooks.has_active_capture = [](AppState& state) {
    const std::shared_ptr<capture::CaptureStore> store = state.captures;
    return store && capture::has_active_capture(*store);
  };
  hooks.cancel_session_bound_work = [](AppState& state) { cancel_session_bound_work(state); };
  return hooks;
}

void install_session_end(shell::AppHandle& app, AppState& state, std::shared_ptr<SessionBoundWork> work) {
  state.session_bound_work = std::move(work);
  if (state.session) state.session->reconcile_signed_out = signed_out_reconciler();
  (void)app.manage(std::make_shared<SubsystemHooks>(session_end_hooks()));
}

}  // namespace lumivare::service
