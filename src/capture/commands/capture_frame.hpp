#pragma once
// The frame every recording command runs in: who the caller is (the owner
// resolved from the session), `account_lock` taken and the owner checked
// again under it, the body run on the blocking pool with the lock moved
// into the job, and the lock given back as soon as the body's result is in.
//
// Lock order: `session_lock` is waited for only before `account_lock` is
// queued for; once `account_lock` is held, `session_lock` is only tried
// (session_refreshing while a change holds it or waits for it). The
// store's own locks are taken inside the bodies, after both.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/command_error.hpp"
#include "base/errors.hpp"
#include "capture/commands/capture_owner_resolution.hpp"
#include "capture/store/active_capture.hpp"
#include "capture/store/capture_types.hpp"
#include "core/account_lock.hpp"
#include "runtime/runtime.hpp"

namespace lumivare {
struct AppState;
}

namespace lumivare::capture {

// The caller's owner and the held `account_lock`.
struct OwnerLock {
  CaptureOwner owner;
  AccountTurn account;
};

// As OwnerLock, with the recording store the command works on (never null).
struct StoreLock {
  std::shared_ptr<CaptureStore> store;
  CaptureOwner owner;
  AccountTurn account;
};

// The owner from the session (waiting for `session_lock`, released again),
// then `account_lock` (waiting, in arrival order), then the owner checked
// again without waiting for `session_lock`. A failure leaves nothing held.
runtime::Task<Result<OwnerLock>> lock_capture_owner(AppState& state, RoleCheck role);

// The preamble of most commands: native_state_unavailable without a
// store, before the session is looked at; then lock_capture_owner.
runtime::Task<Result<StoreLock>> lock_capture_store_for_owner(AppState& state, RoleCheck role);

// The preamble of capture_stop and capture_pause: native_state_unavailable
// without a store, first; then the open recording of `id` is stopped for
// its own stored owner, without a session and without the role check; any
// other recording goes through the session's owner.
runtime::Task<Result<StoreLock>> lock_active_capture_for_owner(AppState& state, std::string id);

// find_active_capture on the blocking pool: the records lock may be held
// across a manifest's flush to disk, which no task should wait for on a
// worker thread.
runtime::Task<Result<std::optional<CaptureRef>>> find_active_capture_off_thread(std::shared_ptr<CaptureStore> store);

// True when `owner` is present and equal to `other`.
bool same_capture_owner(const std::optional<CaptureOwner>& owner, const CaptureOwner& other) noexcept;

template <class T>
using CaptureBody = std::move_only_function<Result<T>()>;

// Runs `body` on the blocking pool and awaits it, handing over no lock: for
// the steps a command takes while it keeps `account_lock` itself. A body
// that ends abnormally is native_state_unavailable. Pass the body as a
// named object (see runtime::run_blocking_or).
template <class T>
runtime::Task<Result<T>> run_capture_job(CaptureBody<T> body) {
  auto outcome = co_await runtime::run_blocking_or(std::move(body), errors::native_state_unavailable);
  co_return outcome;
}

// Runs `body` on the blocking pool with `account` moved into the job, which
// releases it the moment the body's result is in. A command that is
// dropped while it waits therefore keeps the lock until its body has ended.
// A body that ends abnormally is native_state_unavailable. Pass the body as
// a named object: g++ 12 destroys temporaries of a co_await expression
// twice.
template <class T>
runtime::Task<Result<T>> run_capture_body(AccountTurn account, CaptureBody<T> body) {
  CaptureBody<T> holding = [account = std::move(account), body = std::move(body)]() mutable -> Result<T> {
    // Released when the body's result is in, or when it unwinds.
    AccountTurn held = std::move(account);
    return body();
  };
  auto outcome = co_await run_capture_job(std::move(holding));
  co_return outcome;
}

}  // namespace lumivare::capture
