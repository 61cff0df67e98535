/*
 * Hands out items and free places as counted promises. A caller takes a promise at once or queues;
 * later a push, a pop or a returned promise completes the waiter at the front, with the count
 * already raised on its behalf. The caller then redeems the promise under the mutex, or drops it,
 * and the destructor lowers the count and offers it to the next waiter.
 */
#include "runtime/channel.hpp"

#include <boost/asio/this_coro.hpp>

namespace lumivare::runtime::detail {

ChannelPromise::~ChannelPromise() {
  // Locks the mutex itself, so a promise that still holds its state must not be destroyed by code
  // that has the lock; redeemed and moved-from promises skip this.
  if (auto state = std::move(state_)) {
    std::lock_guard lock(state->mutex);
    state->give_back(kind_);
  }
}

ChannelCore::~ChannelCore() = default;

void ChannelCore::wake_receivers() {
  // With queued 3 and promised_items 1, at most two receivers are woken: the count rises before
  // each completion and ends the loop at 3.
  while (!receivers.empty() && item_free()) {
    ++promised_items;
    receivers.pop_front()->complete(ChannelPromise(shared_from_this(), ChannelPromise::Kind::item));
  }
}

void ChannelCore::wake_senders() {
  while (!senders.empty() && room_free()) {
    ++promised_room;
    senders.pop_front()->complete(ChannelPromise(shared_from_this(), ChannelPromise::Kind::room));
  }
}

void ChannelCore::give_back(ChannelPromise::Kind kind) {
  if (kind == ChannelPromise::Kind::item) {
    --promised_items;
    wake_receivers();
  } else {
    --promised_room;
    wake_senders();
  }
}

void ChannelCore::close() {
  closed = true;
  while (auto waiter = receivers.pop_front()) waiter->complete(ChannelPromise());
  while (auto waiter = senders.pop_front()) waiter->complete(ChannelPromise());
}

Task<ChannelPromise> ChannelCore::wait_for_room() {
  auto state = shared_from_this();
  auto waiter = std::make_shared<Waiter<ChannelPromise>>();
  auto room = co_await suspend(
      state, waiter,
      [](const std::shared_ptr<ChannelCore>& s) -> std::optional<ChannelPromise> {
        if (s->closed) return ChannelPromise();
        if (!s->room_free() || !s->senders.empty()) return std::nullopt;
        ++s->promised_room;
        return ChannelPromise(s, ChannelPromise::Kind::room);
      },
      [](ChannelCore& s, std::shared_ptr<Waiter<ChannelPromise>> w) { s.senders.push_back(std::move(w)); });
  if (!*room) co_return ChannelPromise();
  auto cancellation = co_await boost::asio::this_coro::cancellation_state;
  // Throwing here drops the promise held in `room`, which passes the place to the next sender.
  throw_if_cancelled(cancellation);
  co_return std::move(*room);
}

Task<ChannelPromise> ChannelCore::wait_for_item() {
  auto state = shared_from_this();
  for (;;) {
    auto waiter = std::make_shared<Waiter<ChannelPromise>>();
    auto item = co_await suspend(
        state, waiter,
        [](const std::shared_ptr<ChannelCore>& s) -> std::optional<ChannelPromise> {
          if (s->item_free() && s->receivers.empty()) {
            ++s->promised_items;
            return ChannelPromise(s, ChannelPromise::Kind::item);
          }
          if (s->closed && !s->item_free()) return ChannelPromise();
          return std::nullopt;
        },
        [](ChannelCore& s, std::shared_ptr<Waiter<ChannelPromise>> w) { s.receivers.push_back(std::move(w)); });
    if (!*item) {
      // Woken by close: what is left was promised to receivers ahead.
      std::lock_guard lock(state->mutex);
      // A receiver ahead may have given its promise back meanwhile; then an item is free and this
      // one asks again.
      if (!state->item_free()) co_return ChannelPromise();
      continue;
    }
    auto cancellation = co_await boost::asio::this_coro::cancellation_state;
    throw_if_cancelled(cancellation);
    co_return std::move(*item);
  }
}

}  // namespace lumivare::runtime::detail
