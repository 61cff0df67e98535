#pragma once
// A fair asynchronous mutex: one holder, waiters served strictly in arrival
// order (the lock is handed straight to the first waiter on release, so a
// newcomer never overtakes the queue). It is a semaphore with one permit.
// Usable from any thread: coroutines await `lock`; any thread may `try_lock`
// and release a guard.

#include <memory>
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

// An asynchronous mutex together with the value it guards; the guard gives
// access to the value. The value lives as long as the mutex or any guard.
template <class T>
class AsyncMutexOf {
 public:
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&&) noexcept = default;

    T& operator*() const noexcept { return *value_; }
    T* operator->() const noexcept { return value_.get(); }
    T& get() const noexcept { return *value_; }

    // Releases the lock; the guard no longer gives access.
    void unlock() {
      lock_.unlock();
      value_.reset();
    }
    bool owns_lock() const noexcept { return lock_.owns_lock(); }
    explicit operator bool() const noexcept { return owns_lock(); }

   private:
    friend class AsyncMutexOf;
    Guard(AsyncMutexGuard lock, std::shared_ptr<T> value) : value_(std::move(value)), lock_(std::move(lock)) {}
    // Declared first so it is released last: the value stays reachable until
    // the lock is given back.
    std::shared_ptr<T> value_;
    AsyncMutexGuard lock_;
  };

  template <class... Args>
  explicit AsyncMutexOf(Args&&... args) : value_(std::make_shared<T>(std::forward<Args>(args)...)) {}
  AsyncMutexOf(const AsyncMutexOf&) = delete;
  AsyncMutexOf& operator=(const AsyncMutexOf&) = delete;

  Task<Guard> lock() {
    auto value = value_;
    auto lock = co_await mutex_.lock();
    co_return Guard(std::move(lock), std::move(value));
  }
  Task<std::optional<Guard>> lock(CancellationToken token) {
    auto value = value_;
    auto lock = co_await mutex_.lock(std::move(token));
    if (!lock) co_return std::nullopt;
    co_return Guard(std::move(*lock), std::move(value));
  }
  std::optional<Guard> try_lock() {
    auto lock = mutex_.try_lock();
    if (!lock) return std::nullopt;
    return Guard(std::move(*lock), value_);
  }

  bool is_locked() const { return mutex_.is_locked(); }
  std::size_t waiting() const { return mutex_.waiting(); }

 private:
  AsyncMutex mutex_;
  std::shared_ptr<T> value_;
};

}  // namespace lumivare::runtime
