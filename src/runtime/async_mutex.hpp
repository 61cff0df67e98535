#pragma once
// A fair asynchronous mutex: one holder, waiters served strictly in arrival
// order (the lock is handed straight to the first waiter on release, so a
// newcomer never overtakes the queue). It is a semaphore with one permit.
// Usable from any thread: coroutines await `lock`; any thread may `try_lock`
// and release a guard.

#include <optional>
#include <utility>

#include "runtime/async_semaphore.hpp"
#include "runtime/cancellation.hpp"
#include "runtime/runtime.hpp"

namespace lumivare::runtime {

// Owns the lock until destroyed or `unlock`ed. Movable: it may be carried
// into a blocking job and released from that thread.
class AsyncMutexGuard {
 public:
  AsyncMutexGuard() = default;
  AsyncMutexGuard(AsyncMutexGuard&&) noexcept = default;
  AsyncMutexGuard& operator=(AsyncMutexGuard&&) noexcept = default;

  void unlock() { permit_.release(); }
  bool owns_lock() const noexcept { return permit_.holds(); }
  explicit operator bool() const noexcept { return owns_lock(); }

 private:
  friend class AsyncMutex;
  explicit AsyncMutexGuard(SemaphorePermit permit) : permit_(std::move(permit)) {}
  SemaphorePermit permit_;
};

class AsyncMutex {
 public:
  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Waits for the lock. Cancelling the awaiting coroutine through Asio
  // removes it from the queue (it throws operation_aborted); a hand-off that
  // reached it on the way goes on to the next waiter.
  Task<AsyncMutexGuard> lock();
  // As above; gives nothing when `token` is cancelled first (also when it
  // already is at the start).
  Task<std::optional<AsyncMutexGuard>> lock(CancellationToken token);
  // The lock now, or nothing when it is held.
  std::optional<AsyncMutexGuard> try_lock();

  bool is_locked() const { return permits_.available() == 0; }
  // The number of coroutines queued for the lock.
  std::size_t waiting() const { return permits_.waiting(); }

 private:
  AsyncSemaphore permits_{1};
};

}  // namespace lumivare::runtime
