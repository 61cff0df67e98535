#include "runtime/time.hpp"

#include <algorithm>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace lumivare::runtime {
namespace {

// A tick served this much after its due time still counts as on time; only
// later ones restart the schedule, so ordinary timer latency does not make a
// `delay` interval drift.
constexpr Clock::duration kLateTolerance = std::chrono::milliseconds(5);

}  // namespace

Task<void> sleep_for(Clock::duration duration) {
  auto executor = co_await boost::asio::this_coro::executor;
  boost::asio::steady_timer timer(executor);
  // expires_after saturates, so a huge duration means "practically never".
  timer.expires_after(duration);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

Task<void> sleep_until(Clock::time_point deadline) {
  auto executor = co_await boost::asio::this_coro::executor;
  boost::asio::steady_timer timer(executor, deadline);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

Task<bool> with_timeout(Clock::duration limit, Task<void> task) {
  auto selected = co_await select(std::move(task), sleep_for(limit));
  co_return selected.index() == 0;
}

Interval::Interval(Clock::duration period, FirstTick first, MissedTicks missed)
    : period_(std::max(period, Clock::duration(1))),
      missed_(missed),
      next_(first == FirstTick::immediately ? Clock::now() : Clock::now() + period_) {}

Task<void> Interval::tick() {
  co_await sleep_until(next_);
  const auto now = Clock::now();
  if (missed_ == MissedTicks::delay && now - next_ > std::min(kLateTolerance, period_)) {
    next_ = now + period_;
  } else {
    next_ += period_;
  }
}

}  // namespace lumivare::runtime
