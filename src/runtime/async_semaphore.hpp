#pragma once
// An asynchronous counting semaphore: N permits, waiters served strictly in
// the order they asked. A released permit goes straight to the first waiter,
// so a newcomer never overtakes the queue. Usable from any thread: coroutines
// await `acquire`; other threads may `try_acquire` and release permits.

#include <cstddef>
#include <memory>
#include <optional>

#include "runtime/cancellation.hpp"
#include "runtime/runtime.hpp"

namespace lumivare::runtime {

namespace detail {
struct SemaphoreState;
}

// One permit, given back on destruction or by `release`. Movable, so it may
// travel into a blocking job and be given back from that thread.
class SemaphorePermit {
 public:
  SemaphorePermit() = default;
  SemaphorePermit(SemaphorePermit&& other) noexcept = default;
  SemaphorePermit& operator=(SemaphorePermit&& other) noexcept;
  SemaphorePermit(const SemaphorePermit&) = delete;
  SemaphorePermit& operator=(const SemaphorePermit&) = delete;
  ~SemaphorePermit();

  // Gives the permit back now; does nothing on an empty permit.
  void release();
  bool holds() const noexcept { return state_ != nullptr; }
  explicit operator bool() const noexcept { return holds(); }

 private:
  friend struct detail::SemaphoreState;
  explicit SemaphorePermit(std::shared_ptr<detail::SemaphoreState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::SemaphoreState> state_;
};

class AsyncSemaphore {
 public:
  explicit AsyncSemaphore(std::size_t permits);
  AsyncSemaphore(const AsyncSemaphore&) = delete;
  AsyncSemaphore& operator=(const AsyncSemaphore&) = delete;

  // Waits for a permit. Cancelling the awaiting coroutine through Asio
  // removes it from the queue (it throws operation_aborted); a permit handed
  // to it on the way is passed on to the next waiter.
  Task<SemaphorePermit> acquire();
  // As above; gives nothing when `token` is cancelled first (also when it
  // already is at the start).
  Task<std::optional<SemaphorePermit>> acquire(CancellationToken token);
  // A permit now, or nothing when none is free or others are already waiting.
  std::optional<SemaphorePermit> try_acquire();

  std::size_t available() const;
  // The number of coroutines queued for a permit.
  std::size_t waiting() const;

 private:
  std::shared_ptr<detail::SemaphoreState> state_;
};

}  // namespace lumivare::runtime
