#include "runtime/async_mutex.hpp"

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/cancellation.hpp"
#include "test_support.hpp"

namespace lumivare::runtime {
namespace {

using testing::finish;
using testing::run;
using testing::start;
using testing::wait_until;

struct Arrivals {
  std::mutex mutex;
  std::vector<int> order;
  void record(int who) {
    std::lock_guard lock(mutex);
    order.push_back(who);
  }
};

Task<void> take_and_record(AsyncMutex& mutex, int who, Arrivals& arrivals) {
  auto guard = co_await mutex.lock();
  arrivals.record(who);
  // Hold the lock across a suspension so that later waiters really queue.
  co_await testing::yield();
}

TEST(AsyncMutex, ServesWaitersInArrivalOrder) {
  AsyncMutex mutex;
  auto holder = mutex.try_lock();
  ASSERT_TRUE(holder);
  Arrivals arrivals;
  std::vector<std::future<void>> waiters;
  constexpr int kWaiters = 12;
  for (int who = 0; who < kWaiters; ++who) {
    waiters.push_back(start(take_and_record(mutex, who, arrivals)));
    ASSERT_TRUE(wait_until([&] { return mutex.waiting() == static_cast<std::size_t>(who + 1); }));
  }
  // A newcomer arriving now must queue behind them, not take the lock.
  EXPECT_FALSE(mutex.try_lock());
  holder->unlock();
  for (auto& waiter : waiters) finish(waiter);
  std::vector<int> expected;
  expected.reserve(kWaiters);
  for (int who = 0; who < kWaiters; ++who) expected.push_back(who);
  EXPECT_EQ(arrivals.order, expected);
  EXPECT_FALSE(mutex.is_locked());
}

// A counter updated without atomics across a suspension point: any overlap of
// two holders loses an increment (and ThreadSanitizer reports the race).
Task<void> increment_many(AsyncMutex& mutex, long& counter, int times) {
  for (int i = 0; i < times; ++i) {
    auto guard = co_await mutex.lock();
    const long seen = counter;
    co_await testing::yield();
    counter = seen + 1;
  }
}

TEST(AsyncMutex, KeepsOneHolderUnderContention) {
  AsyncMutex mutex;
  long counter = 0;
  constexpr int kTasks = 8;
  constexpr int kTimes = 300;
  std::vector<std::future<void>> tasks;
  tasks.reserve(kTasks);
  for (int i = 0; i < kTasks; ++i) tasks.push_back(start(increment_many(mutex, counter, kTimes)));
  // A plain thread (as the GTK main thread would) takes turns with try_lock.
  std::thread plain([&] {
    int taken = 0;
    while (taken < 50) {
      if (auto guard = mutex.try_lock()) {
        ++counter;
        ++taken;
      }
      std::this_thread::yield();
    }
  });
  for (auto& task : tasks) finish(task);
  plain.join();
  auto guard = mutex.try_lock();
  ASSERT_TRUE(guard);
  EXPECT_EQ(counter, kTasks * kTimes + 50);
}

TEST(AsyncMutex, TryLockAndGuardRelease) {
  AsyncMutex mutex;
  auto first = mutex.try_lock();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->owns_lock());
  EXPECT_TRUE(mutex.is_locked());
  EXPECT_FALSE(mutex.try_lock());

  // Moving the guard keeps one owner; the moved-from guard releases nothing.
  AsyncMutexGuard moved = std::move(*first);
  first.reset();
  EXPECT_TRUE(mutex.is_locked());
  moved.unlock();
  EXPECT_FALSE(moved.owns_lock());
  EXPECT_FALSE(mutex.is_locked());
  moved.unlock();  // a second unlock is harmless

  {
    auto scoped = mutex.try_lock();
    ASSERT_TRUE(scoped);
  }
  EXPECT_FALSE(mutex.is_locked());

  // Assigning over a held guard releases what it held.
  auto a = mutex.try_lock();
  ASSERT_TRUE(a);
  AsyncMutexGuard empty;
  *a = std::move(empty);
  EXPECT_FALSE(mutex.is_locked());
}

struct BlockingRelease {
  bool released_on_other_thread = false;
  bool waiter_ran_while_job_ran = false;
};

Task<BlockingRelease> release_from_blocking_job(AsyncMutex& mutex, std::atomic<bool>& next_got_lock) {
  auto guard = co_await mutex.lock();
  const auto coroutine_thread = std::this_thread::get_id();
  auto next = start([](AsyncMutex& m, std::atomic<bool>& got) -> Task<void> {
    auto g = co_await m.lock();
    got = true;
  }(mutex, next_got_lock));
  std::function<bool()> next_queued = [&] { return mutex.waiting() == 1; };
  const bool queued = co_await testing::wait_until_async(std::move(next_queued));
  EXPECT_TRUE(queued);
  // Named, not written inside the co_await expression: g++ 12 destroys the
  // by-value captures of such a lambda temporary twice.
  auto job = [guard = std::move(guard), coroutine_thread, &next_got_lock]() mutable {
    BlockingRelease result;
    result.released_on_other_thread = std::this_thread::get_id() != coroutine_thread;
    guard.unlock();
    // The waiter must get the lock while this job still runs.
    result.waiter_ran_while_job_ran = testing::wait_until([&] { return next_got_lock.load(); });
    return result;
  };
  auto outcome = co_await run_blocking(std::move(job));
  finish(next);
  co_return outcome;
}

TEST(AsyncMutex, GuardMovedIntoBlockingJobIsReleasedThere) {
  AsyncMutex mutex;
  std::atomic<bool> next_got_lock{false};
  const auto outcome = run(release_from_blocking_job(mutex, next_got_lock));
  EXPECT_TRUE(outcome.released_on_other_thread);
  EXPECT_TRUE(outcome.waiter_ran_while_job_ran);
  EXPECT_FALSE(mutex.is_locked());
}

Task<bool> lock_with_token(AsyncMutex& mutex, CancellationToken token) {
  auto guard = co_await mutex.lock(std::move(token));
  co_return guard.has_value();
}

TEST(AsyncMutex, TokenCancellationWakesWaiter) {
  AsyncMutex mutex;
  auto holder = mutex.try_lock();
  CancellationToken token;
  auto waiter = start(lock_with_token(mutex, token));
  ASSERT_TRUE(wait_until([&] { return mutex.waiting() == 1; }));
  token.cancel();
  EXPECT_FALSE(finish(waiter));
  EXPECT_EQ(mutex.waiting(), 0u);
  // The lock stayed with its holder, and the cancelled waiter took nothing.
  EXPECT_TRUE(mutex.is_locked());
  holder->unlock();
  EXPECT_FALSE(mutex.is_locked());
}

TEST(AsyncMutex, TokenAlreadyCancelledIsLookedAtFirst) {
  AsyncMutex mutex;
  CancellationToken token;
  token.cancel();
  EXPECT_FALSE(run(lock_with_token(mutex, token)));
  EXPECT_FALSE(mutex.is_locked());
}

Task<bool> lock_racing_token(AsyncMutex& mutex, CancellationToken token) {
  auto guard = co_await with_cancellation(token, mutex.lock());
  co_return guard.has_value();
}

Task<void> lock_and_release(AsyncMutex& mutex) { auto guard = co_await mutex.lock(); }

// Waiter A is cancelled at the very moment the holder releases; B queues
// behind A. Whether A got the hand-off or withdrew first, B must end up with
// the lock, and the mutex must end free.
void race_cancel_against_release(bool through_asio) {
  for (int round = 0; round < 150; ++round) {
    AsyncMutex mutex;
    auto holder = mutex.try_lock();
    CancellationToken token;
    auto a = start(through_asio ? lock_racing_token(mutex, token) : lock_with_token(mutex, token));
    ASSERT_TRUE(wait_until([&] { return mutex.waiting() == 1; }));
    auto b = start(lock_and_release(mutex));
    ASSERT_TRUE(wait_until([&] { return mutex.waiting() == 2; }));
    testing::race([&] { token.cancel(); }, [&] { holder->unlock(); });
    finish(a);
    finish(b);
    EXPECT_FALSE(mutex.is_locked()) << "round " << round;
    EXPECT_EQ(mutex.waiting(), 0u);
  }
}

TEST(AsyncMutex, CancelledWaiterNeverSwallowsHandOff) {
  {
    SCOPED_TRACE("token overload");
    race_cancel_against_release(false);
  }
  {
    SCOPED_TRACE("asio cancellation");
    race_cancel_against_release(true);
  }
}

TEST(AsyncMutex, CancelledWaiterLeavesTheQueueInOrder) {
  AsyncMutex mutex;
  auto holder = mutex.try_lock();
  Arrivals arrivals;
  CancellationToken token;
  auto first = start(take_and_record(mutex, 1, arrivals));
  ASSERT_TRUE(wait_until([&] { return mutex.waiting() == 1; }));
  auto cancelled = start(lock_with_token(mutex, token));
  ASSERT_TRUE(wait_until([&] { return mutex.waiting() == 2; }));
  auto third = start(take_and_record(mutex, 3, arrivals));
  ASSERT_TRUE(wait_until([&] { return mutex.waiting() == 3; }));
  token.cancel();
  EXPECT_FALSE(finish(cancelled));
  holder->unlock();
  finish(first);
  finish(third);
  EXPECT_EQ(arrivals.order, (std::vector<int>{1, 3}));
}

}  // namespace
}  // namespace lumivare::runtime
