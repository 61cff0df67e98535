/*
 * Checks the rules of select and first_of: among ready sources the earliest position wins, losers
 * are cancelled and awaited before the result arrives, and a losing wait leaves its source as it
 * was. Ready sources are raced in ordered pairs, while probes record whether a waiting branch was
 * aborted. The last test races a cancellation against a lock's release and accepts either winner,
 * as long as the lock ends up free.
 */
#include "runtime/select.hpp"

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/async_mutex.hpp"
#include "runtime/cancellation.hpp"
#include "runtime/channel.hpp"
#include "runtime/watch.hpp"
#include "test_support.hpp"

namespace lumivare::runtime {
namespace {

using testing::finish;
using testing::run;
using testing::start;

// Sources that are all ready when the wait begins, each with a check that it
// was left as it was when it lost.
struct ReadySources {
  CancellationToken cancelled;
  AsyncMutex free_mutex;
  BoundedChannel<int> channel{1};
  WatchChannel<int> watch{0};
  // Must be declared after watch, which it subscribes to. It also exists before the constructor
  // body sends 1, so that value counts as a change not yet seen.
  WatchReceiver<int> receiver = watch.subscribe();

  ReadySources() {
    cancelled.cancel();
    channel.try_send(1);
    watch.send(1);
  }
};

struct Source {
  std::string name;
  std::function<Task<void>(ReadySources&)> wait;
  std::function<bool(ReadySources&)> untouched;
};

Task<void> wait_cancelled(ReadySources& s) { co_await s.cancelled.cancelled(); }
Task<void> take_lock(ReadySources& s) { auto guard = co_await s.free_mutex.lock(); }
Task<void> take_item(ReadySources& s) { (void)co_await s.channel.receive(); }
Task<void> see_change(ReadySources& s) { (void)co_await s.receiver.changed(); }

const std::vector<Source>& sources() {
  // Waiting on a cancelled token uses nothing up, so its check is just true. The others look for a
  // lock left held, a missing item and a change already marked as seen.
  static const std::vector<Source> all = {
      {"token", wait_cancelled, [](ReadySources&) { return true; }},
      {"mutex", take_lock, [](ReadySources& s) { return !s.free_mutex.is_locked(); }},
      {"channel", take_item, [](ReadySources& s) { return s.channel.size() == 1; }},
      {"watch", see_change, [](ReadySources& s) { return s.receiver.has_changed(); }},
  };
  return all;
}

TEST(Select, ReportsTheEarliestOfSeveralReadySources) {
  for (const auto& first : sources()) {
    for (const auto& second : sources()) {
      if (first.name == second.name) continue;
      SCOPED_TRACE(first.name + " before " + second.name);
      // Fresh sources for each of the twelve ordered pairs, since the winner may use up what it
      // waited for.
      ReadySources ready;
      EXPECT_EQ(run(first_of(first.wait(ready), second.wait(ready))), 0u);
      EXPECT_TRUE(second.untouched(ready));
    }
  }
}

// Yielding first keeps this branch from being ready at once, so branches placed after it get to
// start waiting too.
Task<int> quick(int value) {
  co_await testing::yield();
  co_return value;
}

TEST(Select, CancelsAndAwaitsTheLosers) {
  testing::Probe first;
  testing::Probe third;
  auto selected = run(select(testing::wait_forever(first), quick(5), testing::wait_forever(third)));
  ASSERT_EQ(selected.index(), 1u);
  EXPECT_EQ(std::get<1>(selected), 5);
  // Both losers were waiting and saw their timers aborted before select returned.
  EXPECT_TRUE(first.aborted);
  EXPECT_TRUE(third.aborted);
}

TEST(Select, KeepsTheValueOfEachPosition) {
  auto selected = run(select(quick(1), testing::yield()));
  ASSERT_EQ(selected.index(), 0u);
  EXPECT_EQ(std::get<0>(selected), 1);
  // Positions with the same type stay distinct.
  testing::Probe probe;
  auto same_types = run(select(testing::wait_forever(probe), quick(2), quick(3)));
  EXPECT_EQ(same_types.index(), 1u);
}

Task<int> fails() {
  co_await testing::yield();
  throw std::runtime_error("branch failed");
}

Task<bool> failure_reaches_caller(testing::Probe& other) {
  try {
    (void)co_await select(fails(), testing::wait_forever(other));
  } catch (const std::runtime_error&) {
    co_return true;
  }
  co_return false;
}

TEST(Select, RethrowsTheWinnersFailure) {
  testing::Probe other;
  EXPECT_TRUE(run(failure_reaches_caller(other)));
  // A failing winner must not skip the clean-up: the other branch is still cancelled and awaited
  // before the exception arrives.
  EXPECT_TRUE(other.aborted);
}

TEST(Select, CancellingTheCallerCancelsEveryBranch) {
  CancellationToken token;
  testing::Probe a;
  testing::Probe b;
  auto raced = start(with_cancellation(token, select(testing::wait_forever(a), testing::wait_forever(b))));
  // Both branches must be waiting before the cancel, or there would be no sleep to abort and no
  // record of it.
  ASSERT_TRUE(testing::wait_until([&] { return a.started && b.started; }));
  token.cancel();
  EXPECT_EQ(finish(raced), std::nullopt);
  EXPECT_TRUE(a.aborted);
  EXPECT_TRUE(b.aborted);
}

// Gives 0 when the token won and 1 when the lock did. A lock that was won sits inside the local
// result and is released when the coroutine ends.
Task<std::size_t> lock_against_token(AsyncMutex& mutex, CancellationToken token) {
  auto selected = co_await select(token.cancelled(), mutex.lock());
  co_return selected.index();
}

// A lock handed to a branch that loses is given back, not kept by nobody.
TEST(Select, LostLockHandOffGoesBack) {
  // Which side wins depends on thread timing, so the race is repeated to meet different orders.
  for (int round = 0; round < 200; ++round) {
    AsyncMutex mutex;
    // Holding the mutex forces the lock branch to queue, so the unlock below has a waiter to hand
    // the lock to.
    auto holder = mutex.try_lock();
    CancellationToken token;
    auto raced = start(lock_against_token(mutex, token));
    ASSERT_TRUE(testing::wait_until([&] { return mutex.waiting() == 1; }));
    std::thread canceller([&] { token.cancel(); });
    holder->unlock();
    canceller.join();
    finish(raced);
    // Only meaningful after finish, because a winning lock branch keeps the mutex until its
    // coroutine is done.
    EXPECT_FALSE(mutex.is_locked()) << "round " << round;
  }
}

}  // namespace
}  // namespace lumivare::runtime
