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
// The part of a watch channel that does not depend on the value type, with
// the waiting for a change compiled once in watch.cpp.
struct WatchCore {
  WatchCore() = default;
  WatchCore(const WatchCore&) = delete;
  WatchCore& operator=(const WatchCore&) = delete;
  ~WatchCore();

  // Under `mutex`.
  void wake_all(bool value_sent);

  std::mutex mutex;  // guards every member below and the value; a leaf lock (completions are posted, not run)
  std::uint64_t version = 0;
  bool sender_alive = true;
  WaitList<bool> waiters;
};

template <class T>
struct WatchState : WatchCore {
  template <class... Args>
  explicit WatchState(Args&&... args) : value(std::forward<Args>(args)...) {}

  T value;
};

// WatchReceiver::changed for a receiver that last saw version `seen`.
Task<bool> watch_changed(std::shared_ptr<WatchCore> state, std::uint64_t& seen);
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
  Task<bool> changed() { return detail::watch_changed(state_, seen_); }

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
