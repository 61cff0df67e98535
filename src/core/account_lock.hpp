#pragma once
// `account_lock`: the one asynchronous lock (one holder, first in, first
// served) that serialises the account changes (password and browser
// sign-in, the workspace switch, sign-out, the settling of a session that
// ended by itself) with the work that must see one account from its start
// to its end (the recording commands, the status ticker, export and
// playback). It is taken only through lock_auth_mutex, as an AccountTurn.
//
// Lock order: it comes before every other lock of the program. Whoever
// needs it and the session slot's `session_lock` takes it first, and never
// asks for it while holding `session_lock`; no plain mutex is held while
// waiting for it. The whole order is docs/locks.md.

#include <cstddef>
#include <utility>

#include "runtime/async_mutex.hpp"
#include "runtime/runtime.hpp"

namespace lumivare {

struct AppState;

// A turn with the account: while it is held, no account change runs other
// than the holder's own, so the signed-in account stays the one the holder
// found. Movable, so that it can be carried into a blocking job and given
// back from there; dropping it (or unlock) ends the turn. A default-made
// turn holds nothing, for work that runs without one.
class AccountTurn {
 public:
  AccountTurn() = default;
  AccountTurn(AccountTurn&&) noexcept = default;
  AccountTurn& operator=(AccountTurn&&) noexcept = default;

  void unlock() { guard_.unlock(); }
  bool held() const noexcept { return guard_.owns_lock(); }

 private:
  friend runtime::Task<AccountTurn> lock_auth_mutex(AppState& state);
  explicit AccountTurn(runtime::AsyncMutexGuard guard) : guard_(std::move(guard)) {}
  runtime::AsyncMutexGuard guard_;
};

class AccountLock {
 public:
  AccountLock() = default;
  AccountLock(const AccountLock&) = delete;
  AccountLock& operator=(const AccountLock&) = delete;

  // Whether a turn is held, and how many tasks wait for one (tests).
  bool is_held() const { return mutex_.is_locked(); }
  std::size_t waiting() const { return mutex_.waiting(); }

 private:
  friend runtime::Task<AccountTurn> lock_auth_mutex(AppState& state);
  runtime::AsyncMutex mutex_;
};

// Waits for the account's turn, behind every earlier waiter; never fails.
runtime::Task<AccountTurn> lock_auth_mutex(AppState& state);

}  // namespace lumivare
