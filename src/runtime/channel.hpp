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

struct ChannelCore;

// A promise of an item (to a receiver) or of a free place (to a sender).
// Dropped unused, it passes the promise on to the next waiter.
class ChannelPromise {
 public:
  enum class Kind { item, room };

  ChannelPromise() = default;
  ChannelPromise(std::shared_ptr<ChannelCore> state, Kind kind) : state_(std::move(state)), kind_(kind) {}
  ChannelPromise(ChannelPromise&&) noexcept = default;
  ChannelPromise& operator=(ChannelPromise&&) = delete;
  ~ChannelPromise();

  explicit operator bool() const noexcept { return state_ != nullptr; }
  // Under the channel's mutex, when the promise is kept.
  void redeem() noexcept { state_.reset(); }

 private:
  std::shared_ptr<ChannelCore> state_;
  Kind kind_ = Kind::item;
};

// The part of a channel that does not depend on the item type: the counts,
// the promises and the waiting, compiled once in channel.cpp. The items
// themselves are in ChannelState<T>.
struct ChannelCore : std::enable_shared_from_this<ChannelCore> {
  explicit ChannelCore(std::size_t capacity) : capacity(std::max<std::size_t>(capacity, 1)) {}
  ChannelCore(const ChannelCore&) = delete;
  ChannelCore& operator=(const ChannelCore&) = delete;
  ~ChannelCore();

  // Waits for the promise of a free place; an empty promise when the channel
  // is (or becomes) closed. Throws operation_aborted when the awaiting
  // coroutine is cancelled through Asio.
  Task<ChannelPromise> wait_for_room();
  // Waits for the promise of an item; an empty promise once the channel is
  // closed and drained. Throws as above.
  Task<ChannelPromise> wait_for_item();

  // Every member and function below is under `mutex`.
  bool item_free() const { return queued > promised_items; }
  bool room_free() const { return !closed && queued + promised_room < capacity; }
  void wake_receivers();
  void wake_senders();
  void give_back(ChannelPromise::Kind kind);
  // Refuses further sends and wakes every waiter.
  void close();

  std::mutex mutex;  // guards every member below; a leaf lock (completions are posted, not run)
  const std::size_t capacity;
  std::size_t queued = 0;          // items in the channel
  std::size_t promised_items = 0;  // items set aside for woken receivers
  std::size_t promised_room = 0;   // places set aside for woken senders
  bool closed = false;
  WaitList<ChannelPromise> receivers;
  WaitList<ChannelPromise> senders;
};

template <class T>
struct ChannelState : ChannelCore {
  using ChannelCore::ChannelCore;

  // Under `mutex`.
  T pop() {
    T item = std::move(items.front());
    items.pop_front();
    --queued;
    wake_senders();
    return item;
  }
  void push(T item) {
    items.push_back(std::move(item));
    ++queued;
    wake_receivers();
  }

  std::deque<T> items;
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
    auto room = co_await state->wait_for_room();
    if (!room) co_return false;
    std::lock_guard lock(state->mutex);
    room.redeem();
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
    auto item = co_await state->wait_for_item();
    if (!item) co_return std::nullopt;
    std::lock_guard lock(state->mutex);
    item.redeem();
    --state->promised_items;
    co_return state->pop();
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
    state_->close();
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
  std::shared_ptr<State> state_;
};

}  // namespace lumivare::runtime
