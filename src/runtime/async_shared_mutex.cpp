/*
 * Lets in either several readers or one writer, with a single queue for both kinds. Each acquire
 * tries to take its hold at once and otherwise queues a waiter that remembers the kind asked for.
 * Giving a hold back updates the counts and then serves the queue from the front, completing
 * waiters with ready guards. The state is shared by the mutex, its guards and the waiting
 * coroutines, so it outlives the mutex object while they need it.
 */
#include "runtime/async_shared_mutex.hpp"

#include <mutex>

#include "runtime/waiter.hpp"

namespace lumivare::runtime {
namespace detail {

// A queued coroutine and the kind of hold it asked for.
struct SharedMutexWaiter : Waiter<AsyncSharedMutexGuard> {
  explicit SharedMutexWaiter(bool alone) : exclusive(alone) {}
  const bool exclusive;
};

// Invariant: while `writer` is true, `readers` is 0. The checks in take_locked and serve_locked
// keep it, since admit_locked itself checks nothing.
struct SharedMutexState : std::enable_shared_from_this<SharedMutexState> {
  // Under `mutex`. Nobody gets in past a queue: whoever waits arrived first.
  std::optional<AsyncSharedMutexGuard> take_locked(bool alone) {
    // With one reader inside and nobody queued, a second reader gets in and `readers` becomes 2,
    // while a writer is refused. Once that writer queues, new readers are refused too.
    if (writer || !waiters.empty() || (alone && readers != 0)) return std::nullopt;
    admit_locked(alone);
    return AsyncSharedMutexGuard(shared_from_this(), alone);
  }

  void give_back(bool alone) {
    std::lock_guard lock(mutex);
    if (alone) {
      writer = false;
    } else {
      --readers;
    }
    // Needed after shared releases as well: the last reader to leave lets in a writer at the
    // front.
    serve_locked();
  }

  // A writer that left the front of the queue may have been the only thing
  // keeping the readers behind it out.
  void withdrawn_locked() { serve_locked(); }

  // Under `mutex`: hands the lock to the waiters at the front, in order, as
  // far as they fit: a run of readers together, or one writer alone.
  void serve_locked() {
    // Example: a writer leaves with reader, reader, writer, reader queued. The first two go in,
    // `readers` is 2 and the queued writer stops the loop. When both have left, that writer goes
    // in and ends the loop; the last reader waits for its release.
    while (!writer) {
      Waiter<AsyncSharedMutexGuard>* next = waiters.front();
      if (next == nullptr) return;
      // The cast is valid because both acquire coroutines queue a SharedMutexWaiter; a plain
      // Waiter in this list would make it undefined behaviour.
      const bool alone = static_cast<SharedMutexWaiter*>(next)->exclusive;
      // The writer stays at the front, so readers behind it are not let past.
      if (alone && readers != 0) return;
      auto served = waiters.pop_front();
      // Recorded before the guard is handed out, because the guard's release undoes exactly this
      // change and the loop's next checks rely on it.
      admit_locked(alone);
      served->complete(AsyncSharedMutexGuard(shared_from_this(), alone));
    }
  }

  void admit_locked(bool alone) {
    if (alone) {
      writer = true;
    } else {
      ++readers;
    }
  }

  mutable std::mutex mutex;  // guards the members below; a leaf lock held only for bookkeeping
  std::size_t readers = 0;
  bool writer = false;
  // Every node is a SharedMutexWaiter.
  WaitList<AsyncSharedMutexGuard> waiters;
};

namespace {

template <bool Alone>
struct TakeHold {
  std::optional<AsyncSharedMutexGuard> operator()(const std::shared_ptr<SharedMutexState>& state) const {
    return state->take_locked(Alone);
  }
};

struct QueueForHold {
  void operator()(SharedMutexState& state, std::shared_ptr<Waiter<AsyncSharedMutexGuard>> waiter) const {
    state.waiters.push_back(std::move(waiter));
  }
};

// `Alone` goes into both the waiter and TakeHold, and the two must agree: an immediate take uses
// the latter, while a queued one is judged by the waiter's flag in serve_locked.
template <bool Alone>
Task<AsyncSharedMutexGuard> acquire(std::shared_ptr<SharedMutexState> state) {
  std::shared_ptr<Waiter<AsyncSharedMutexGuard>> waiter = std::make_shared<SharedMutexWaiter>(Alone);
  auto hold = co_await suspend(state, waiter, TakeHold<Alone>{}, QueueForHold{});
  auto cancellation = co_await boost::asio::this_coro::cancellation_state;
  // Checked before the dereference; a hold that came in despite the cancellation is given back by
  // the guard's destructor as the exception leaves.
  throw_if_cancelled(cancellation);
  co_return std::move(*hold);
}

template <bool Alone>
Task<std::optional<AsyncSharedMutexGuard>> acquire(std::shared_ptr<SharedMutexState> state, CancellationToken token) {
  std::shared_ptr<Waiter<AsyncSharedMutexGuard>> waiter = std::make_shared<SharedMutexWaiter>(Alone);
  // The callback holds only weak pointers, so a registered token keeps neither the state nor the
  // waiter alive.
  auto registration = token.on_cancel([weak_state = std::weak_ptr(state), weak_waiter = std::weak_ptr(waiter)] {
    withdraw(weak_state, weak_waiter, Withdrawal::token);
  });
  auto hold = co_await suspend(state, waiter, TakeHold<Alone>{}, QueueForHold{});
  auto cancellation = co_await boost::asio::this_coro::cancellation_state;
  throw_if_cancelled(cancellation);
  // Handed on unchecked, since an empty result is a valid answer here, unlike in the overload
  // without a token.
  co_return hold;
}

std::optional<AsyncSharedMutexGuard> try_acquire(SharedMutexState& state, bool alone) {
  std::lock_guard lock(state.mutex);
  return state.take_locked(alone);
}

}  // namespace
}  // namespace detail

AsyncSharedMutexGuard& AsyncSharedMutexGuard::operator=(AsyncSharedMutexGuard&& other) noexcept {
  if (this != &other) {
    // Has to run before `exclusive_` is overwritten: the old hold must be given back as the kind
    // it was, or the wrong count would change.
    unlock();
    state_ = std::move(other.state_);
    exclusive_ = other.exclusive_;
  }
  return *this;
}

AsyncSharedMutexGuard::~AsyncSharedMutexGuard() { unlock(); }

void AsyncSharedMutexGuard::unlock() {
  // Taking the pointer out first makes repeated unlocking harmless. `exclusive_` is left as it
  // was, so exclusive() alone does not show that a hold exists.
  if (auto state = std::move(state_)) state->give_back(exclusive_);
}

AsyncSharedMutex::AsyncSharedMutex() : state_(std::make_shared<detail::SharedMutexState>()) {}

// The coroutine receives its own copy of the state pointer and does not refer to this object while
// it waits.
Task<AsyncSharedMutexGuard> AsyncSharedMutex::lock() { return detail::acquire<true>(state_); }

Task<std::optional<AsyncSharedMutexGuard>> AsyncSharedMutex::lock(CancellationToken token) {
  return detail::acquire<true>(state_, std::move(token));
}

std::optional<AsyncSharedMutexGuard> AsyncSharedMutex::try_lock() { return detail::try_acquire(*state_, true); }

Task<AsyncSharedMutexGuard> AsyncSharedMutex::lock_shared() { return detail::acquire<false>(state_); }

Task<std::optional<AsyncSharedMutexGuard>> AsyncSharedMutex::lock_shared(CancellationToken token) {
  return detail::acquire<false>(state_, std::move(token));
}

std::optional<AsyncSharedMutexGuard> AsyncSharedMutex::try_lock_shared() { return detail::try_acquire(*state_, false); }

bool AsyncSharedMutex::is_locked() const {
  std::lock_guard lock(state_->mutex);
  return state_->writer || state_->readers != 0;
}

bool AsyncSharedMutex::is_locked_exclusively() const {
  std::lock_guard lock(state_->mutex);
  return state_->writer;
}

std::size_t AsyncSharedMutex::readers() const {
  std::lock_guard lock(state_->mutex);
  return state_->readers;
}

std::size_t AsyncSharedMutex::waiting() const {
  std::lock_guard lock(state_->mutex);
  // Counts readers and writers alike, as both stand in the one queue.
  return state_->waiters.size();
}

}  // namespace lumivare::runtime
