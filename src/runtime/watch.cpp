#include "runtime/watch.hpp"

#include <boost/asio/this_coro.hpp>

namespace lumivare::runtime::detail {

WatchCore::~WatchCore() = default;

void WatchCore::wake_all(bool value_sent) {
  while (auto waiter = waiters.pop_front()) waiter->complete(value_sent);
}

Task<bool> watch_changed(std::shared_ptr<WatchCore> state, std::uint64_t& seen) {
  for (;;) {
    auto waiter = std::make_shared<Waiter<bool>>();
    co_await suspend(
        state, waiter,
        [&seen](const std::shared_ptr<WatchCore>& s) -> std::optional<bool> {
          if (s->version != seen) return true;
          if (!s->sender_alive) return false;
          return std::nullopt;
        },
        [](WatchCore& s, std::shared_ptr<Waiter<bool>> w) { s.waiters.push_back(std::move(w)); });
    auto cancellation = co_await boost::asio::this_coro::cancellation_state;
    throw_if_cancelled(cancellation);
    // A wake-up only says something happened: look again, and mark the
    // version seen only now that the change is really reported.
    std::lock_guard lock(state->mutex);
    if (state->version != seen) {
      seen = state->version;
      co_return true;
    }
    if (!state->sender_alive) co_return false;
  }
}

}  // namespace lumivare::runtime::detail
