#include "service/commands/session_end.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "base/errors.hpp"
#include "base/pass_on.hpp"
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
  if (has_active_capture(state)) return fail(errors::capture_active_account);
  return {};
}

runtime::Task<Result<void>> cancel_pending_sign_ins(AppState& state, SignInSlots& sign_in) {
  std::optional<PendingBrowserSignIn> taken;
  {
    auto slot = sign_in.browser_sign_in.lock_or_error();
    if (!slot) co_return pass_on(slot);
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

void revoke_playback_grants(AppState& state) { state.session_end.revoke_grants(); }

runtime::Task<Result<void>> settle_signed_out_state(AppState& state) {
  // The cheap check that nearly every call ends with.
  if (session_is_held(state)) co_return Result<void>();

  auto account = co_await lock_auth_mutex(state);
  // Somebody may have signed in, or be signing in, while we waited.
  if (session_is_held(state)) co_return Result<void>();

  revoke_playback_grants(state);
  cancel_session_bound_work(state);

  if (!has_active_capture(state)) co_return Result<void>();

  // The blocking body joins the writer thread and reads the WAV files; it
  // runs to its end even if this task is dropped, and account_lock is held
  // until it has.
  std::function<Result<void>()> interrupt = state.session_end.settle_active_captures_job();
  auto settled = co_await runtime::run_blocking_or(std::move(interrupt), errors::native_state_unavailable);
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

runtime::Task<Result<void>> end_lost_session(shell::AppHandle* app, AppState& state) {
  auto settled = co_await reconcile_signed_out_state(state);
  announce_session_ended(app, state);
  co_return settled;
}

namespace {

// Through the application handle, so that the session state holds no
// reference back to the AppState that owns it.
runtime::Task<void> end_lost_session_of(shell::AppHandle* app) {
  const std::shared_ptr<AppState> state = try_get_app_state(*app);
  if (!state) co_return;
  (void)co_await end_lost_session(app, *state);
}

}  // namespace

void install_session_end(AppState& state, shell::AppHandle* app) {
  if (!state.session) return;
  state.session->set_reconciler(signed_out_reconciler());
  if (app != nullptr) state.session->set_lost_session_ender([app] { return end_lost_session_of(app); });
}

}  // namespace lumivare::service
