/*
 * Counts permits and hands them to coroutines in arrival order. The count and the queue sit in a
 * shared state that the semaphore and its outstanding permits both own, so a permit can be given
 * back after the semaphore is gone. An acquire takes a free permit at once or queues a waiter, and
 * giving a permit back completes the first waiter.
 */
#include "runtime/async_semaphore.hpp"

#include <mutex>

#include "runtime/waiter.hpp"

namespace lumivare::runtime {
namespace detail {

struct SemaphoreState : std::enable_shared_from_this<SemaphoreState> {
  explicit SemaphoreState(std::size_t permits) : available(permits) {}

  // Under `mutex`. While anybody waits no permit is free: a released permit
  // goes to the first waiter, so `available` only grows with an empty queue.
  std::optional<SemaphorePermit> take_locked() {
    if (!waiters.empty() || available == 0) return std::nullopt;
    --available;
    return SemaphorePermit(shared_from_this());
  }

  void give_back() {
    std::lock_guard lock(mutex);
    // A handed-over permit never passes through `available`: with one permit held by A and B
    // queued, A's release leaves the count at 0 and B as the holder.
    if (auto next = waiters.pop_front()) {
      next->complete(SemaphorePermit(shared_from_this()));
    } else {
      ++available;
    }
  }

  mutable std::mutex mutex;  // guards available and waiters; a leaf lock held only for bookkeeping
  std::size_t available;
  WaitList<SemaphorePermit> waiters;
};

namespace {

struct TakePermit {
  std::optional<SemaphorePermit> operator()(const std::shared_ptr<SemaphoreState>& state) const {
    return state->take_locked();
  }
};

struct QueueForPermit {
  void operator()(SemaphoreState& state, std::shared_ptr<Waiter<SemaphorePermit>> waiter) const {
    state.waiters.push_back(std::move(waiter));
  }
};

}  // namespace
}  // namespace detail

SemaphorePermit& SemaphorePermit::operator=(SemaphorePermit&& other) noexcept {
  if (this != &other) {
    // The permit held so far goes back first; overwriting `state_` alone would lose it from the
    // count for good.
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

SemaphorePermit::~SemaphorePermit() { release(); }

void SemaphorePermit::release() {
  // Emptying `state_` first makes a second release, or the destructor after one, do nothing. The
  // local keeps the state alive until its mutex is unlocked again.
  if (auto state = std::move(state_)) state->give_back();
}

AsyncSemaphore::AsyncSemaphore(std::size_t permits) : state_(std::make_shared<detail::SemaphoreState>(permits)) {}

Task<SemaphorePermit> AsyncSemaphore::acquire() {
  auto state = state_;
  auto waiter = std::make_shared<detail::Waiter<SemaphorePermit>>();
  auto permit = co_await detail::suspend(state, waiter, detail::TakePermit{}, detail::QueueForPermit{});
  auto cancellation = co_await boost::asio::this_coro::cancellation_state;
  // Must come before the dereference below. If a permit arrived despite the cancellation, the
  // throw destroys it and its destructor passes it on.
  detail::throw_if_cancelled(cancellation);
  co_return std::move(*permit);
}

Task<std::optional<SemaphorePermit>> AsyncSemaphore::acquire(CancellationToken token) {
  auto state = state_;
  auto waiter = std::make_shared<detail::Waiter<SemaphorePermit>>();
  // Set up before the wait and kept in a local so that it lasts through it. The weak pointers let
  // the callback outlive neither state nor waiter by holding them.
  auto registration = token.on_cancel([weak_state = std::weak_ptr(state), weak_waiter = std::weak_ptr(waiter)] {
    detail::withdraw(weak_state, weak_waiter, detail::Withdrawal::token);
  });
  auto permit = co_await detail::suspend(state, waiter, detail::TakePermit{}, detail::QueueForPermit{});
  auto cancellation = co_await boost::asio::this_coro::cancellation_state;
  detail::throw_if_cancelled(cancellation);
  co_return permit;
}

std::optional<SemaphorePermit> AsyncSemaphore::try_acquire() {
  std::lock_guard lock(state_->mutex);
  return state_->take_locked();
}

std::size_t AsyncSemaphore::available() const {
  std::lock_guard lock(state_->mutex);
  // A snapshot: other threads may change it as soon as the mutex is released.
  return state_->available;
}

std::size_t AsyncSemaphore::waiting() const {
  std::lock_guard lock(state_->mutex);
  return state_->waiters.size();
}

}  // namespace lumivare::runtime
