/*
 * Builds the mutex on a one-permit semaphore: each form of lock obtains the permit and wraps it in
 * a guard, so queueing, cancellation and release are all the semaphore's work.
 */
#include "runtime/async_mutex.hpp"

namespace lumivare::runtime {

Task<AsyncMutexGuard> AsyncMutex::lock() {
  auto permit = co_await permits_.acquire();
  co_return AsyncMutexGuard(std::move(permit));
}

Task<std::optional<AsyncMutexGuard>> AsyncMutex::lock(CancellationToken token) {
  auto permit = co_await permits_.acquire(std::move(token));
  if (!permit) co_return std::nullopt;
  co_return AsyncMutexGuard(std::move(*permit));
}

std::optional<AsyncMutexGuard> AsyncMutex::try_lock() {
  auto permit = permits_.try_acquire();
  if (!permit) return std::nullopt;
  return AsyncMutexGuard(std::move(*permit));
}

}  // namespace lumivare::runtime
