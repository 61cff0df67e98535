#pragma once
// A bounded multi-producer, multi-consumer queue. Senders wait for room,
// receivers wait for items; free places and items are given out strictly in
// the order the waiters queued. (Two senders woken together may enter their
// items in either order; each sender's own items keep theirs.) Usable from
// any thread: coroutines await `send`/`receive`; any thread may `try_send`,
// `try_receive` and `close`.
//
// A woken waiter is promised its item (or its free place) before it runs, so
// nobody can overtake it; a waiter cancelled between the wake-up and taking
// its item gives the promise to the next waiter, so no item is ever lost to a
// cancellation (for example when `receive` loses a `select`).

#include <algorithm>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/runtime.hpp"
#include "runtime/waiter.hpp"

namespace lumivare::runtime {

enum class TrySend { sent, full, closed };

namespace detail {

template <class T>
struct ChannelState;

// A promise of an item (to a receiver) or of a free place (to a sender).
// Dropped unused, it passes the promise on to the next waiter.
template <class T>
class ChannelPromise {
 public:
  enum class Kind { item, room };

  ChannelPromise() = default;
  ChannelPromise(std::shared_ptr<ChannelState<T>> state, Kind kind) : state_(std::move(state)), kind_(kind) {}
  ChannelPromise(ChannelPromise&&) noexcept = default;
  ChannelPromise& operator=(ChannelPromise&&) = delete;
  ~ChannelPromise() {
    if (auto state = std::move(state_)) {
      std::lock_guard lock(state->mutex);
      state->give_back(kind_);
    }
  }

  explicit operator bool() const noexcept { return state_ != nullptr; }
  // Under the channel's mutex, when the promise is kept.
  void redeem() noexcept { state_.reset(); }

 private:
  std::shared_ptr<ChannelState<T>> state_;
  Kind kind_ = Kind::item;
};

template <class T>
struct ChannelState : std::enable_shared_from_this<ChannelState<T>> {
  using Promise = ChannelPromise<T>;

  explicit ChannelState(std::size_t capacity) : capacity(std::max<std::size_t>(capacity, 1)) {}

  // Every member and function below is under `mutex`.
  bool item_free() const { return items.size() > promised_items; }
  bool room_free() const { return !closed && items.size() + promised_room < capacity; }

  void wake_receivers() {
    while (!receivers.empty() && item_free()) {
      ++promised_items;
      receivers.pop_front()->complete(Promise(this->shared_from_this(), Promise::Kind::item));
    }
  }
  void wake_senders() {
    while (!senders.empty() && room_free()) {
      ++promised_room;
      senders.pop_front()->complete(Promise(this->shared_from_this(), Promise::Kind::room));
    }
  }
  void give_back(typename Promise::Kind kind) {
    if (kind == Promise::Kind::item) {
      --promised_items;
      wake_receivers();
    } else {
      --promised_room;
      wake_senders();
    }
  }
  T pop() {
    T item = std::move(items.front());
    items.pop_front();
    wake_senders();
    return item;
  }
  void push(T item) {
    items.push_back(std::move(item));
    wake_receivers();
  }

  std::mutex mutex;  // guards every member below; a leaf lock (completions are posted, not run)
  std::deque<T> items;
  const std::size_t capacity;
  std::size_t promised_items = 0;  // items set aside for woken receivers
  std::size_t promised_room = 0;   // places set aside for woken senders
  bool closed = false;
  WaitList<Promise> receivers;
  WaitList<Promise> senders;
};

}  // namespace detail

template <class T>
class BoundedChannel {
 public:
  // A capacity of 0 counts as 1.
  explicit BoundedChannel(std::size_t capacity) : state_(std::make_shared<State>(capacity)) {}
  BoundedChannel(BoundedChannel&&) noexcept = default;
  BoundedChannel& operator=(BoundedChannel&&) = delete;
  BoundedChannel(const BoundedChannel&) = delete;
  ~BoundedChannel() {
    if (state_) close();
  }

  // Waits for room and queues `value`: true when queued, false when the
  // channel is (or becomes) closed. Cancelling the awaiting coroutine through
  // Asio throws operation_aborted and the value is not queued.
  Task<bool> send(T value) {
    auto state = state_;
    auto waiter = std::make_shared<detail::Waiter<Promise>>();
    auto room = co_await detail::suspend(
        state, waiter,
        [](const std::shared_ptr<State>& s) -> std::optional<Promise> {
          if (s->closed) return Promise();
          if (!s->room_free() || !s->senders.empty()) return std::nullopt;
          ++s->promised_room;
          return Promise(s, Promise::Kind::room);
        },
        [](State& s, std::shared_ptr<detail::Waiter<Promise>> w) { s.senders.push_back(std::move(w)); });
    if (!*room) co_return false;
    auto cancellation = co_await boost::asio::this_coro::cancellation_state;
    detail::throw_if_cancelled(cancellation);
    std::lock_guard lock(state->mutex);
    room->redeem();
    --state->promised_room;
    if (state->closed) co_return false;
    state->push(std::move(value));
    co_return true;
  }

  // Queues `value` when there is room now. Moves from `value` only when the
  // result is TrySend::sent.
  TrySend try_send(T&& value) {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return TrySend::closed;
    if (!state_->room_free() || !state_->senders.empty()) return TrySend::full;
    state_->push(std::move(value));
    return TrySend::sent;
  }

  // Waits for the next item; nothing once the channel is closed and drained.
  // Cancelling the awaiting coroutine through Asio throws operation_aborted
  // and leaves the item in the channel.
  Task<std::optional<T>> receive() {
    auto state = state_;
    for (;;) {
      auto waiter = std::make_shared<detail::Waiter<Promise>>();
      auto item = co_await detail::suspend(
          state, waiter,
          [](const std::shared_ptr<State>& s) -> std::optional<Promise> {
            if (s->item_free() && s->receivers.empty()) {
              ++s->promised_items;
              return Promise(s, Promise::Kind::item);
            }
            if (s->closed && !s->item_free()) return Promise();
            return std::nullopt;
          },
          [](State& s, std::shared_ptr<detail::Waiter<Promise>> w) { s.receivers.push_back(std::move(w)); });
      if (!*item) {
        // Woken by close: what is left was promised to receivers ahead.
        std::lock_guard lock(state->mutex);
        if (!state->item_free()) co_return std::nullopt;
        continue;
      }
      auto cancellation = co_await boost::asio::this_coro::cancellation_state;
      detail::throw_if_cancelled(cancellation);
      std::lock_guard lock(state->mutex);
      item->redeem();
      --state->promised_items;
      co_return state->pop();
    }
  }

  // The next item now, or nothing when none is free.
  std::optional<T> try_receive() {
    std::lock_guard lock(state_->mutex);
    if (!state_->item_free() || !state_->receivers.empty()) return std::nullopt;
    return state_->pop();
  }

  // Refuses further sends and wakes every waiter; queued items can still be
  // received.
  void close() {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    while (auto waiter = state_->receivers.pop_front()) waiter->complete(Promise());
    while (auto waiter = state_->senders.pop_front()) waiter->complete(Promise());
  }

  bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->closed;
  }
  std::size_t size() const {
    std::lock_guard lock(state_->mutex);
    return state_->items.size();
  }
  std::size_t capacity() const { return state_->capacity; }
  // The numbers of coroutines queued in `send` and in `receive`.
  std::size_t waiting_senders() const {
    std::lock_guard lock(state_->mutex);
    return state_->senders.size();
  }
  std::size_t waiting_receivers() const {
    std::lock_guard lock(state_->mutex);
    return state_->receivers.size();
  }

 private:
  using State = detail::ChannelState<T>;
  using Promise = detail::ChannelPromise<T>;
  std::shared_ptr<State> state_;
};

}  // namespace lumivare::runtime
