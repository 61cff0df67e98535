/*
 * Collects what a recording command must hold before its body runs, and returns it as one value
 * whose destruction gives the lock back. Each path works out the owner first, queues for
 * `account_lock`, then compares the owner again, because the account may have changed during the
 * wait. The paths that need the store copy its shared_ptr before their first wait and carry it
 * into the result. An error returns early, and the locals' destructors release whatever was
 * already taken.
 */
#include "capture/commands/capture_frame.hpp"

#include <utility>

#include "base/pass_on.hpp"
#include "capture/commands/capture_owner_resolution.hpp"
#include "capture/store/active_capture.hpp"
#include "capture/store/capture_store.hpp"
#include "core/app_state.hpp"

namespace lumivare::capture {
namespace {

// The open recording's owner, when it is `id`.
runtime::Task<Result<std::optional<CaptureOwner>>> open_recording_owner(std::shared_ptr<CaptureStore> store,
                                                                        std::string_view id) {
  // `id` is only a view and is used after this wait, so callers must keep the string alive; here
  // they own it and await at once.
  auto open = co_await find_active_capture_off_thread(std::move(store));
  if (!open) co_return pass_on(open);
  if (*open && (*open)->id == id) co_return (*open)->owner;
  co_return std::optional<CaptureOwner>();
}

}  // namespace

runtime::Task<Result<std::optional<CaptureRef>>> find_active_capture_off_thread(std::shared_ptr<CaptureStore> store) {
  // The job holds its own shared_ptr, so the store outlives the job even when the awaiting task is
  // dropped.
  auto find = [store] { return find_active_capture(*store); };
  auto found = co_await runtime::run_blocking_or(std::move(find), errors::native_state_unavailable);
  co_return found;
}

bool same_capture_owner(const std::optional<CaptureOwner>& owner, const CaptureOwner& other) noexcept {
  return owner && capture_owner_eq(*owner, other);
}

runtime::Task<Result<OwnerLock>> lock_capture_owner(AppState& state, RoleCheck role) {
  auto owner = co_await resolve_capture_owner(state, role);
  if (!owner) co_return pass_on(owner);
  AccountTurn account = co_await lock_auth_mutex(state);
  if (auto unchanged = verify_capture_owner_unchanged(state, *owner, role); !unchanged) {
    co_return pass_on(unchanged);  // `account` is released on the way out
  }
  co_return OwnerLock{std::move(*owner), std::move(account)};
}

runtime::Task<Result<StoreLock>> lock_capture_store_for_owner(AppState& state, RoleCheck role) {
  std::shared_ptr<CaptureStore> store = state.captures;
  if (!store) co_return fail(errors::native_state_unavailable);
  auto locked = co_await lock_capture_owner(state, role);
  if (!locked) co_return pass_on(locked);
  co_return StoreLock{std::move(store), std::move(locked->owner), std::move(locked->account)};
}

runtime::Task<Result<StoreLock>> lock_active_capture_for_owner(AppState& state, std::string id) {
  std::shared_ptr<CaptureStore> store = state.captures;
  if (!store) co_return fail(errors::native_state_unavailable);
  auto open = co_await open_recording_owner(store, id);
  if (!open) co_return pass_on(open);
  CaptureOwner candidate;
  if (*open) {
    candidate = std::move(**open);
  } else {
    auto resolved = co_await resolve_capture_owner(state, RoleCheck::any_role);
    if (!resolved) co_return pass_on(resolved);
    candidate = std::move(*resolved);
  }
  AccountTurn account = co_await lock_auth_mutex(state);
  auto again = co_await open_recording_owner(store, id);
  if (!again) co_return pass_on(again);
  // A recording still open for the candidate needs no session, so it can be stopped after a
  // sign-out. If it was open for A at the first look and closed during the wait, `again` is empty
  // and the session must still resolve to A.
  if (!same_capture_owner(*again, candidate)) {
    if (auto unchanged = verify_capture_owner_unchanged(state, candidate, RoleCheck::any_role); !unchanged) {
      co_return pass_on(unchanged);
    }
  }
  co_return StoreLock{std::move(store), std::move(candidate), std::move(account)};
}

}  // namespace lumivare::capture
