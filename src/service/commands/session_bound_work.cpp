/*
 * Callbacks are collected in three lists and run when a session ends, from a copy, so that no step
 * runs under the mutex. The runs are noexcept and stop exceptions here: one thrown by a step costs
 * that step alone, while a failed copy skips the whole list, which only the sign-out clearing
 * reports.
 */
#include "service/commands/session_bound_work.hpp"

#include <utility>

#include "base/errors.hpp"

namespace lumivare::service {
namespace {

template <class T>
std::vector<T> copy_of(std::mutex& mutex, const std::vector<T>& steps) {
  // The returned copy is complete before the lock is released.
  std::lock_guard lock(mutex);
  return steps;
}

void run_all(const std::vector<SessionBoundWork::Step>& steps, AppState& state) noexcept {
  for (const auto& step : steps) {
    try {
      step(state);
    } catch (...) {
      // The other steps still run: the session has ended either way.
    }
  }
}

}  // namespace

void SessionBoundWork::add_session_work(Step cancel) {
  std::lock_guard lock(mutex_);
  session_work_.push_back(std::move(cancel));
}

void SessionBoundWork::add_playback_revocation(Step revoke) {
  std::lock_guard lock(mutex_);
  playback_.push_back(std::move(revoke));
}

void SessionBoundWork::add_sign_out_clearing(ClearStep clear) {
  std::lock_guard lock(mutex_);
  sign_out_clearing_.push_back(std::move(clear));
}

void SessionBoundWork::cancel_session_work(AppState& state) const noexcept {
  try {
    run_all(copy_of(mutex_, session_work_), state);
  } catch (...) {
    // Copying the list failed for want of memory; nothing was cancelled.
  }
}

void SessionBoundWork::revoke_playback(AppState& state) const noexcept {
  try {
    run_all(copy_of(mutex_, playback_), state);
  } catch (...) {
  }
}

Result<void> SessionBoundWork::clear_after_sign_out(AppState& state) const noexcept {
  try {
    Result<void> first_failure;
    for (const auto& step : copy_of(mutex_, sign_out_clearing_)) {
      Result<void> cleared = [&]() -> Result<void> {
        try {
          return step(state);
        } catch (...) {
          return fail(errors::native_state_unavailable);
        }
      }();
      // `first_failure` tests true as long as nothing has failed. If the second and third of three
      // steps fail, the second's error is kept and the third's dropped.
      if (!cleared && first_failure) first_failure = std::move(cleared);
    }
    return first_failure;
  } catch (...) {
    return fail(errors::native_state_unavailable);
  }
}

}  // namespace lumivare::service
