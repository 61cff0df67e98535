/*
 * Periodic background pass that finds the signed-in owner's recordings with work due and starts
 * it. A detached loop fetches the AppState at each tick and awaits one pass, so passes do not
 * overlap. A pass settles the owner, takes the account lock, lists the owner's records on the
 * blocking pool, then hands an optimization to a spawned task and awaits uploads one after
 * another. A pass that cannot go on ends quietly, and the next tick tries again.
 */
#include "capture/commands/background/capture_ticker.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "capture/commands/capture_owner_resolution.hpp"
#include "capture/store/capture_listing.hpp"
#include "capture/store/capture_states.hpp"
#include "core/app_state.hpp"
#include "core/app_state_access.hpp"
#include "runtime/time.hpp"

namespace lumivare::capture {
namespace {

bool has_unsynced_marker(const CaptureManifest& record) {
  return std::ranges::any_of(record.markers, [](const CaptureMarker& marker) { return !marker.synced; });
}

bool wants_optimization(const CaptureManifest& record) {
  return capture_action_allowed(CaptureAction::ticker_optimization, record.state) &&
         record.compression.state == CompressionState::pending;
}

bool wants_upload_work(const CaptureManifest& record) {
  return capture_action_allowed(CaptureAction::ticker_upload, record.state) ||
         (capture_action_allowed(CaptureAction::marker_sync, record.state) && has_unsynced_marker(record));
}

}  // namespace

runtime::Task<void> run_ticker_pass(shell::AppHandle* app, const std::shared_ptr<AppState>& state,
                                    const TickerOptions& options) {
  auto owner = co_await resolve_capture_owner(*state, RoleCheck::may_record);
  if (!owner) co_return;
  AccountTurn account = co_await lock_auth_mutex(*state);
  // Queueing for the lock may take long enough for the account to change, so the owner found
  // earlier is checked again before its records are listed.
  if (!verify_capture_owner_unchanged(*state, *owner, RoleCheck::may_record)) co_return;
  auto store = state->captures;
  if (!store) co_return;
  auto list = [store, owner = *owner] { return list_owned_captures(*store, owner); };
  const Result<std::vector<CaptureManifest>> listed =
      co_await runtime::run_blocking_or(std::move(list), errors::native_state_unavailable);
  if (!listed) co_return;

  bool optimization_started = false;
  for (const CaptureManifest& record : *listed) {
    // The spawned worker may not have claimed the store's busy flag yet when the next record is
    // checked, so the local flag is what keeps a pass to one optimization. With three pending
    // records and an idle store, the first is spawned and the other two wait for later passes.
    if (!optimization_started && wants_optimization(record) && !store->compression_busy()) {
      options.spawn_compression(state, record.id, *owner);
      optimization_started = true;
    }
    if (wants_upload_work(record) && options.begin_capture_upload) {
      (void)co_await options.begin_capture_upload(app, *state, record.id, *owner);
    }
  }
  account.unlock();
}

runtime::Task<void> run_capture_status_ticker(shell::AppHandle* app,
                                              std::function<std::shared_ptr<AppState>()> state_of,
                                              TickerOptions options) {
  // The first pass runs at once, and passes that fell due while one ran
  // (for example behind a start that waits for the microphone) are not
  // merged away.
  runtime::Interval interval(options.period, runtime::FirstTick::immediately, runtime::MissedTicks::burst);
  for (;;) {
    co_await interval.tick();
    const std::shared_ptr<AppState> state = state_of();
    co_await run_ticker_pass(app, state, options);
  }
}

void spawn_status_ticker(shell::AppHandle& app, const CaptureSeams& seams) {
  TickerOptions options;
  options.begin_capture_upload = seams.begin_capture_upload;
  auto state_of = [&app]() -> std::shared_ptr<AppState> {
    if (auto state = try_get_app_state(app)) return state;
    (void)app_state_of(app);  // ends the process: the ticker runs only after registration
    return nullptr;
  };
  // The options and the state lookup are moved into the loop's coroutine frame, since this
  // function returns while the loop runs on; `app` is held by address and must outlive it.
  runtime::spawn(run_capture_status_ticker(&app, std::move(state_of), std::move(options)));
}

}  // namespace lumivare::capture
