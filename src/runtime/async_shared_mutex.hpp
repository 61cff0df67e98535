#pragma once
// A fair asynchronous lock with two kinds of holder: readers share it, a
// writer holds it alone. Waiters are served strictly in arrival order: a
// waiting writer keeps every later reader out until it has had its turn, so
// a stream of readers can never starve it, and the readers queued behind a
// writer all go in together once it is done. A try for reading fails only
// while a writer holds the lock or waits for it; another reader never makes
// it fail. Usable from any thread: coroutines await `lock` and
// `lock_shared`; any thread may try and release a guard.
//
// Nothing here upgrades a shared hold in place: two readers upgrading at
// once would each wait for the other for ever. A reader that finds it must
// write lets its hold go, takes the lock alone and looks again, since
// another writer may have come first.

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

#include "runtime/cancellation.hpp"
#include "runtime/runtime.hpp"

namespace lumivare::runtime {

namespace detail {
struct SharedMutexState;
}

// One hold of the lock, shared or alone, given back on destruction or by
// `unlock`. Movable: it may be carried into a blocking job and given back
// from that thread.
class AsyncSharedMutexGuard {
 public:
  AsyncSharedMutexGuard() = default;
  AsyncSharedMutexGuard(AsyncSharedMutexGuard&& other) noexcept = default;
  AsyncSharedMutexGuard& operator=(AsyncSharedMutexGuard&& other) noexcept;
  AsyncSharedMutexGuard(const AsyncSharedMutexGuard&) = delete;
  AsyncSharedMutexGuard& operator=(const AsyncSharedMutexGuard&) = delete;
  ~AsyncSharedMutexGuard();

  // Gives the hold back now; does nothing on an empty guard.
  void unlock();
  bool owns_lock() const noexcept { return state_ != nullptr; }
  explicit operator bool() const noexcept { return owns_lock(); }
  // True for a hold alone, false for a shared one.
  bool exclusive() const noexcept { return exclusive_; }

 private:
  friend struct detail::SharedMutexState;
  AsyncSharedMutexGuard(std::shared_ptr<detail::SharedMutexState> state, bool exclusive)
      : state_(std::move(state)), exclusive_(exclusive) {}
  std::shared_ptr<detail::SharedMutexState> state_;
  bool exclusive_ = false;
};

class AsyncSharedMutex {
 public:
  AsyncSharedMutex();
  AsyncSharedMutex(const AsyncSharedMutex&) = delete;
  AsyncSharedMutex& operator=(const AsyncSharedMutex&) = delete;

  // Waits for the lock alone. Cancelling the awaiting coroutine through
  // Asio removes it from the queue (it throws operation_aborted); a hand-off
  // that reached it on the way is given back at once.
  Task<AsyncSharedMutexGuard> lock();
  // As above; gives nothing when `token` is cancelled first (also when it
  // already is at the start).
  Task<std::optional<AsyncSharedMutexGuard>> lock(CancellationToken token);
  // The lock alone now, or nothing when anybody holds it or waits for it.
  std::optional<AsyncSharedMutexGuard> try_lock();

  // The same three for a shared hold.
  Task<AsyncSharedMutexGuard> lock_shared();
  Task<std::optional<AsyncSharedMutexGuard>> lock_shared(CancellationToken token);
  // A shared hold now, or nothing while a writer holds the lock or waits.
  std::optional<AsyncSharedMutexGuard> try_lock_shared();

  // Held by anybody, shared or alone.
  bool is_locked() const;
  bool is_locked_exclusively() const;
  // The number of shared holds now.
  std::size_t readers() const;
  // The number of coroutines queued, of either kind.
  std::size_t waiting() const;

 private:
  std::shared_ptr<detail::SharedMutexState> state_;
};

// An AsyncSharedMutex together with the value it guards. A shared guard
// gives the value read-only, a guard alone gives it to change. The value
// lives as long as the mutex or any guard.
template <class T>
class AsyncSharedMutexOf {
 public:
  template <class V>
  class BasicGuard {
   public:
    BasicGuard() = default;
    BasicGuard(BasicGuard&&) noexcept = default;
    BasicGuard& operator=(BasicGuard&&) noexcept = default;

    V& operator*() const noexcept { return *value_; }
    V* operator->() const noexcept { return value_.get(); }
    V& get() const noexcept { return *value_; }

    // Gives the hold back; the guard no longer gives access.
    void unlock() {
      lock_.unlock();
      value_.reset();
    }
    bool owns_lock() const noexcept { return lock_.owns_lock(); }
    explicit operator bool() const noexcept { return owns_lock(); }

   private:
    friend class AsyncSharedMutexOf;
    BasicGuard(AsyncSharedMutexGuard lock, std::shared_ptr<V> value)
        : value_(std::move(value)), lock_(std::move(lock)) {}
    // Declared first so it is released last: the value stays reachable
    // until the hold is given back.
    std::shared_ptr<V> value_;
    AsyncSharedMutexGuard lock_;
  };
  using ReadGuard = BasicGuard<const T>;
  using WriteGuard = BasicGuard<T>;

  template <class... Args>
  explicit AsyncSharedMutexOf(Args&&... args) : value_(std::make_shared<T>(std::forward<Args>(args)...)) {}
  AsyncSharedMutexOf(const AsyncSharedMutexOf&) = delete;
  AsyncSharedMutexOf& operator=(const AsyncSharedMutexOf&) = delete;

  Task<WriteGuard> lock() {
    auto value = value_;
    auto lock = co_await mutex_.lock();
    co_return WriteGuard(std::move(lock), std::move(value));
  }
  Task<std::optional<WriteGuard>> lock(CancellationToken token) {
    auto value = value_;
    auto lock = co_await mutex_.lock(std::move(token));
    if (!lock) co_return std::nullopt;
    co_return WriteGuard(std::move(*lock), std::move(value));
  }
  std::optional<WriteGuard> try_lock() {
    auto lock = mutex_.try_lock();
    if (!lock) return std::nullopt;
    return WriteGuard(std::move(*lock), value_);
  }

  Task<ReadGuard> lock_shared() {
    std::shared_ptr<const T> value = value_;
    auto lock = co_await mutex_.lock_shared();
    co_return ReadGuard(std::move(lock), std::move(value));
  }
  Task<std::optional<ReadGuard>> lock_shared(CancellationToken token) {
    std::shared_ptr<const T> value = value_;
    auto lock = co_await mutex_.lock_shared(std::move(token));
    if (!lock) co_return std::nullopt;
    co_return ReadGuard(std::move(*lock), std::move(value));
  }
  std::optional<ReadGuard> try_lock_shared() {
    auto lock = mutex_.try_lock_shared();
    if (!lock) return std::nullopt;
    return ReadGuard(std::move(*lock), value_);
  }

  bool is_locked() const { return mutex_.is_locked(); }
  bool is_locked_exclusively() const { return mutex_.is_locked_exclusively(); }
  std::size_t readers() const { return mutex_.readers(); }
  std::size_t waiting() const { return mutex_.waiting(); }

 private:
  AsyncSharedMutex mutex_;
  std::shared_ptr<T> value_;
};

}  // namespace lumivare::runtime
