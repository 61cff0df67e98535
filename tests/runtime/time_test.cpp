#include "runtime/time.hpp"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/cancellation.hpp"
#include "test_support.hpp"

namespace lumivare::runtime {
namespace {

using namespace std::chrono_literals;
using testing::finish;
using testing::run;
using testing::start;

TEST(Sleep, WaitsAtLeastTheDuration) {
  const auto before = Clock::now();
  run(sleep_for(20ms));
  EXPECT_GE(Clock::now() - before, 20ms);
  const auto deadline = Clock::now() + 10ms;
  run(sleep_until(deadline));
  EXPECT_GE(Clock::now(), deadline);
}

TEST(Sleep, CancellationWakesASleeper) {
  CancellationToken token;
  testing::Probe probe;
  auto sleeper = start(with_cancellation(token, testing::wait_forever(probe)));
  ASSERT_TRUE(testing::wait_until([&] { return probe.started.load(); }));
  std::thread([&] { token.cancel(); }).join();
  EXPECT_FALSE(finish(sleeper));
  EXPECT_TRUE(probe.aborted);
}

TEST(Sleep, HugeDurationMeansNever) {
  // An overflowing deadline would land in the past and end the sleep at once.
  EXPECT_FALSE(run(with_timeout(10ms, sleep_for(Clock::duration::max()))));
}

Task<int> late_answer(std::atomic<bool>& aborted) {
  try {
    co_await sleep_for(24h);
  } catch (const boost::system::system_error&) {
    aborted = true;
    throw;
  }
  co_return 1;
}

Task<int> quick_answer() {
  co_await testing::yield();
  co_return 7;
}

TEST(WithTimeout, TimeoutReallyCancelsTheOperation) {
  std::atomic<bool> aborted{false};
  EXPECT_EQ(run(with_timeout(10ms, late_answer(aborted))), std::nullopt);
  EXPECT_TRUE(aborted);

  testing::Probe probe;
  EXPECT_FALSE(run(with_timeout(10ms, testing::wait_forever(probe))));
  EXPECT_TRUE(probe.aborted);
}

TEST(WithTimeout, GivesTheResultInTime) {
  EXPECT_EQ(run(with_timeout(24h, quick_answer())), 7);
  EXPECT_TRUE(run(with_timeout(24h, testing::yield())));
}

// Ticks `count` times, stalling once after the first tick. Records when each
// tick was served, the deadline set after it, and when the stall ended.
struct Ticks {
  std::vector<Clock::time_point> served;
  std::vector<Clock::time_point> next_due;
  Clock::time_point stall_end;
};

Task<Ticks> tick_with_stall(Interval& interval, int count, Clock::duration stall) {
  Ticks ticks;
  for (int i = 0; i < count; ++i) {
    co_await interval.tick();
    ticks.served.push_back(Clock::now());
    ticks.next_due.push_back(interval.next_tick());
    if (i == 0) {
      co_await sleep_for(stall);
      ticks.stall_end = Clock::now();
    }
  }
  co_return ticks;
}

TEST(Interval, FirstTickComesAfterOnePeriodByDefault) {
  const auto made = Clock::now();
  Interval interval(15ms);
  EXPECT_GE(interval.next_tick(), made + 15ms);
  run(interval.tick());
  EXPECT_GE(Clock::now(), made + 15ms);

  Interval at_once(24h, FirstTick::immediately);
  run(at_once.tick());  // due at once, although the period is a day
  EXPECT_GE(at_once.next_tick(), made + 24h);
}

TEST(Interval, DelayedTicksRestartTheSchedule) {
  constexpr auto kPeriod = 10ms;
  Interval interval(kPeriod, FirstTick::immediately, MissedTicks::delay);
  const auto ticks = run(tick_with_stall(interval, 3, 5 * kPeriod));
  // One late tick after the stall, then a full period's pause: the ticks
  // missed during the stall are not made up.
  EXPECT_GE(ticks.next_due[1], ticks.stall_end + kPeriod);
  EXPECT_GE(ticks.served[2], ticks.stall_end + kPeriod);
}

TEST(Interval, BurstTicksCatchUpOnTheOriginalSchedule) {
  constexpr auto kPeriod = 10ms;
  Interval interval(kPeriod, FirstTick::immediately, MissedTicks::burst);
  const auto first_due = interval.next_tick();
  const auto ticks = run(tick_with_stall(interval, 4, 5 * kPeriod));
  // Every deadline stays on the grid laid at the start, one period apart, so
  // the ticks that fell due during the stall are delivered, not dropped.
  for (std::size_t i = 0; i < ticks.next_due.size(); ++i) {
    EXPECT_EQ(ticks.next_due[i], first_due + kPeriod * static_cast<int>(i + 1));
  }
  // The third tick was due before the stall ended and was still served.
  EXPECT_LT(ticks.next_due[1], ticks.stall_end);
  EXPECT_GE(ticks.served[2], ticks.stall_end);
}

}  // namespace
}  // namespace lumivare::runtime
