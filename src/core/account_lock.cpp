/*
 * Waits in line for the account mutex and wraps its guard in a turn.
 */
#include "core/account_lock.hpp"

#include "core/app_state.hpp"

namespace lumivare {

runtime::Task<AccountTurn> lock_auth_mutex(AppState& state) {
  runtime::AsyncMutexGuard guard = co_await state.account_lock.mutex_.lock();
  co_return AccountTurn(std::move(guard));
}

}  // namespace lumivare
