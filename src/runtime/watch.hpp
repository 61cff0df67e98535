#pragma once
// A watch channel: one current value, many receivers. The sender replaces the
// value and wakes every waiting receiver; a receiver learns that a value newer
// than the one it last saw exists (intermediate values may be skipped). Usable
// from any thread: coroutines await `changed`; any thread may send and read.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/runtime.hpp"
#include "runtime/waiter.hpp"

namespace lumivare::runtime {

namespace detail {
template <class T>
struct WatchState {
  template <class... Args>
  explicit WatchState(Args&&... args) : value(std::forward<Args>(args)...) {}

  std::mutex mutex;  // guards every member below; a leaf lock (completions are posted, not run)
  T value;
  std::uint64_t version = 0;
  bool sender_alive = true;
  WaitList<bool> waiters;

  // Under `mutex`.
  void wake_all(bool value_sent) {
    while (auto waiter = waiters.pop_front()) waiter->complete(value_sent);
  }
};
}  // namespace detail

// Read access to the current value; holds the channel's lock, so keep it
// short and never send through the same channel while holding it.
template <class T>
class WatchRef {
 public:
  const T& operator*() const noexcept { return *value_; }
  const T* operator->() const noexcept { return value_; }

 private:
  template <class>
  friend class WatchChannel;
  template <class>
  friend class WatchReceiver;
  WatchRef(std::unique_lock<std::mutex> lock, const T* value) : lock_(std::move(lock)), value_(value) {}
  std::unique_lock<std::mutex> lock_;
  const T* value_;
};

// A receiver; copies are independent receivers that start from the copied
// receiver's last seen value. One receiver is used by one coroutine at a time.
template <class T>
class WatchReceiver {
 public:
  // Completes with true once a value newer than the last one this receiver
  // saw has been sent (at once if one already was) and marks it seen; with
  // false when the sender is gone and nothing newer is left. Cancelling the
  // awaiting coroutine through Asio throws operation_aborted and leaves the
  // change unseen.
  Task<bool> changed() {
    auto state = state_;
    for (;;) {
      auto waiter = std::make_shared<detail::Waiter<bool>>();
      co_await detail::suspend(
          state, waiter,
          [this](const std::shared_ptr<State>& s) -> std::optional<bool> {
            if (s->version != seen_) return true;
            if (!s->sender_alive) return false;
            return std::nullopt;
          },
          [](State& s, std::shared_ptr<detail::Waiter<bool>> w) { s.waiters.push_back(std::move(w)); });
      auto cancellation = co_await boost::asio::this_coro::cancellation_state;
      detail::throw_if_cancelled(cancellation);
      // A wake-up only says something happened: look again, and mark the
      // version seen only now that the change is really reported.
      std::lock_guard lock(state->mutex);
      if (state->version != seen_) {
        seen_ = state->version;
        co_return true;
      }
      if (!state->sender_alive) co_return false;
    }
  }

  // Whether a value newer than the last seen one was sent.
  bool has_changed() const {
    std::lock_guard lock(state_->mutex);
    return state_->version != seen_;
  }

  WatchRef<T> borrow() const {
    std::unique_lock lock(state_->mutex);
    return WatchRef<T>(std::move(lock), &state_->value);
  }
  // As `borrow`, and marks the current value seen.
  WatchRef<T> borrow_and_update() {
    std::unique_lock lock(state_->mutex);
    seen_ = state_->version;
    return WatchRef<T>(std::move(lock), &state_->value);
  }
  T get() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

 private:
  using State = detail::WatchState<T>;
  template <class>
  friend class WatchChannel;
  explicit WatchReceiver(std::shared_ptr<State> state) : state_(std::move(state)), seen_(state_->version) {}
  std::shared_ptr<State> state_;
  std::uint64_t seen_;
};

// The sending side. Destroying it tells every receiver that no value will
// follow.
template <class T>
class WatchChannel {
 public:
  template <class... Args>
  explicit WatchChannel(Args&&... args) : state_(std::make_shared<State>(std::forward<Args>(args)...)) {}
  WatchChannel(WatchChannel&&) noexcept = default;
  WatchChannel& operator=(WatchChannel&&) = delete;
  WatchChannel(const WatchChannel&) = delete;
  ~WatchChannel() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->sender_alive = false;
    state_->wake_all(false);
  }

  // Replaces the value and wakes every waiting receiver.
  void send(T value) {
    std::lock_guard lock(state_->mutex);
    state_->value = std::move(value);
    ++state_->version;
    state_->wake_all(true);
  }

  // A receiver for which the current value counts as seen.
  WatchReceiver<T> subscribe() const {
    std::lock_guard lock(state_->mutex);
    return WatchReceiver<T>(state_);
  }

  WatchRef<T> borrow() const {
    std::unique_lock lock(state_->mutex);
    return WatchRef<T>(std::move(lock), &state_->value);
  }
  T get() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  // The number of receivers waiting in `changed`.
  std::size_t waiting() const {
    std::lock_guard lock(state_->mutex);
    return state_->waiters.size();
  }

 private:
  using State = detail::WatchState<T>;
  std::shared_ptr<State> state_;
};

}  // namespace lumivare::runtime
