/*
 * Runs a counting semaphore through plain calls and coroutines, where a permit goes back when it
 * is released or destroyed. The coroutine tests share one pattern: use up the permits, start a
 * coroutine that must queue, poll waiting() until it shows there, then release or cancel. Without
 * that poll, the release or cancel could come before the coroutine had queued. finish() then ends
 * each coroutine before the final counts are checked.
 */
#include "runtime/async_semaphore.hpp"

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/cancellation.hpp"
#include "test_support.hpp"

namespace lumivare::runtime {
namespace {

using testing::finish;
using testing::start;
using testing::wait_until;

TEST(AsyncSemaphore, CountsPermits) {
  AsyncSemaphore semaphore(2);
  EXPECT_EQ(semaphore.available(), 2u);
  auto a = semaphore.try_acquire();
  auto b = semaphore.try_acquire();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(semaphore.available(), 0u);
  EXPECT_FALSE(semaphore.try_acquire());
  a->release();
  // release() leaves the optional engaged, so holds() is what tells a spent permit from a live
  // one.
  EXPECT_FALSE(a->holds());
  EXPECT_EQ(semaphore.available(), 1u);
  b.reset();
  EXPECT_EQ(semaphore.available(), 2u);

  AsyncSemaphore none(0);
  EXPECT_FALSE(none.try_acquire());
}

// The mutex guards the other fields while holders run; the final checks read them unlocked, after
// every holder has finished.
struct Holders {
  std::mutex mutex;
  std::vector<int> order;
  int current = 0;
  int most = 0;
};

// Takes a permit, records the arrival, and keeps the permit until `done`.
Task<void> hold_until(AsyncSemaphore& semaphore, int who, Holders& holders, CancellationToken done) {
  auto permit = co_await semaphore.acquire();
  {
    // The inner block drops this lock before the co_await: a std::mutex must be unlocked by the
    // thread that locked it, and a coroutine may resume on another.
    std::lock_guard lock(holders.mutex);
    holders.order.push_back(who);
    holders.most = std::max(holders.most, ++holders.current);
  }
  co_await done.cancelled();
  // The permit outlives this lock and goes back last, so current drops before the next waiter can
  // enter and raise it.
  std::lock_guard lock(holders.mutex);
  --holders.current;
}

TEST(AsyncSemaphore, ServesWaitersInOrderAndNeverExceedsPermits) {
  for (std::size_t permits : {1u, 3u}) {
    SCOPED_TRACE(permits);
    AsyncSemaphore semaphore(permits);
    std::vector<SemaphorePermit> held;
    for (std::size_t i = 0; i < permits; ++i) held.push_back(std::move(*semaphore.try_acquire()));
    Holders holders;
    constexpr int kWaiters = 10;
    // Each token is constructed separately; copies of one token would share its state and end all
    // holders together.
    std::vector<CancellationToken> done(kWaiters);
    std::vector<std::future<void>> waiters;
    for (int who = 0; who < kWaiters; ++who) {
      waiters.push_back(start(hold_until(semaphore, who, holders, done[who])));
      // Waiting for each arrival before starting the next fixes the queue order that the test
      // later expects.
      ASSERT_TRUE(wait_until([&] { return semaphore.waiting() == static_cast<std::size_t>(who + 1); }));
    }
    EXPECT_FALSE(semaphore.try_acquire());
    // Free one permit at a time; each must go to the longest waiter.
    auto arrived = [&] {
      std::lock_guard lock(holders.mutex);
      return holders.order.size();
    };
    for (int step = 0; step < kWaiters; ++step) {
      // With 3 permits, steps 0 to 2 release held[0] to held[2] and admit waiters 0 to 2; step 3
      // cancels done[0], so waiter 0 leaves and waiter 3 enters.
      if (step < static_cast<int>(permits)) {
        held[step].release();
      } else {
        done[step - permits].cancel();
      }
      ASSERT_TRUE(wait_until([&] { return arrived() == static_cast<std::size_t>(step + 1); }));
    }
    // The last `permits` waiters are still holding at this point.
    for (auto& token : done) token.cancel();
    for (auto& waiter : waiters) finish(waiter);
    std::vector<int> expected;
    expected.reserve(kWaiters);
    for (int who = 0; who < kWaiters; ++who) expected.push_back(who);
    EXPECT_EQ(holders.order, expected);
    EXPECT_EQ(holders.most, static_cast<int>(permits));
    EXPECT_EQ(semaphore.available(), permits);
  }
}

Task<bool> acquire_with_token(AsyncSemaphore& semaphore, CancellationToken token) {
  auto permit = co_await semaphore.acquire(std::move(token));
  co_return permit.has_value();
}

Task<bool> acquire_racing_token(AsyncSemaphore& semaphore, CancellationToken token) {
  auto permit = co_await with_cancellation(std::move(token), semaphore.acquire());
  co_return permit.has_value();
}

TEST(AsyncSemaphore, CancellationWakesWaiterWithoutTakingAPermit) {
  for (bool through_asio : {false, true}) {
    SCOPED_TRACE(through_asio ? "asio cancellation" : "token overload");
    AsyncSemaphore semaphore(1);
    auto held = semaphore.try_acquire();
    CancellationToken token;
    auto waiter = start(through_asio ? acquire_racing_token(semaphore, token) : acquire_with_token(semaphore, token));
    ASSERT_TRUE(wait_until([&] { return semaphore.waiting() == 1; }));
    token.cancel();
    EXPECT_FALSE(finish(waiter));
    EXPECT_EQ(semaphore.waiting(), 0u);
    held.reset();
    // A cancelled waiter that had stayed queued or kept a permit would leave this at 0.
    EXPECT_EQ(semaphore.available(), 1u);
  }
}

Task<void> acquire_and_drop(AsyncSemaphore& semaphore) { auto permit = co_await semaphore.acquire(); }

TEST(AsyncSemaphore, PermitReleasedFromAnotherThreadReachesTheWaiter) {
  AsyncSemaphore semaphore(1);
  auto held = semaphore.try_acquire();
  auto waiter = start(acquire_and_drop(semaphore));
  ASSERT_TRUE(wait_until([&] { return semaphore.waiting() == 1; }));
  std::thread([permit = std::move(*held)]() mutable { permit.release(); }).join();
  finish(waiter);
  EXPECT_EQ(semaphore.available(), 1u);
}

}  // namespace
}  // namespace lumivare::runtime
