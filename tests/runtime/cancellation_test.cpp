/*
 * Checks how cancellation spreads from a token to its copies and children, and how
 * with_cancellation races a task against a token. Cancellation is observed by asking
 * is_cancelled(), through on_cancel callbacks and by awaiting cancelled(). Where a test cancels
 * from another thread, it joins that thread first, so cancel() has returned before the results are
 * checked.
 */
#include "runtime/cancellation.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace lumivare::runtime {
namespace {

using testing::finish;
using testing::run;
using testing::start;

TEST(CancellationToken, ClonesShareOneState) {
  CancellationToken token;
  CancellationToken clone = token;  // NOLINT(performance-unnecessary-copy-initialization): the copy is under test
  EXPECT_FALSE(token.is_cancelled());
  clone.cancel();
  EXPECT_TRUE(token.is_cancelled());
  EXPECT_TRUE(token.stop_token().stop_requested());
  clone.cancel();  // cancelling twice is harmless
  EXPECT_TRUE(clone.is_cancelled());
}

TEST(CancellationToken, ChildrenFollowTheirParentOnly) {
  CancellationToken parent;
  auto child = parent.child();
  auto grandchild = child.child();
  auto sibling = parent.child();

  // The sibling goes first, because once the parent is cancelled a wrongly upward or sideways
  // spread could no longer be seen.
  sibling.cancel();
  EXPECT_TRUE(sibling.is_cancelled());
  EXPECT_FALSE(parent.is_cancelled());
  EXPECT_FALSE(child.is_cancelled());

  parent.cancel();
  EXPECT_TRUE(child.is_cancelled());
  EXPECT_TRUE(grandchild.is_cancelled());

  // A child made from a cancelled parent starts cancelled.
  EXPECT_TRUE(parent.child().is_cancelled());
}

TEST(CancellationToken, ChildMayOutliveParentHandles) {
  std::optional<CancellationToken> parent(std::in_place);
  auto child = parent->child();
  // The copy keeps the parent's state reachable, so resetting the original handle does not cut the
  // child off.
  auto keep = *parent;
  parent.reset();
  keep.cancel();
  EXPECT_TRUE(child.is_cancelled());

  // And the parent's handles may go while children live on, uncancelled.
  CancellationToken orphan = CancellationToken().child();
  // The parent was a temporary, already destroyed here; losing its last handle must not count as
  // cancelling.
  EXPECT_FALSE(orphan.is_cancelled());
  orphan.cancel();
  EXPECT_TRUE(orphan.is_cancelled());
}

TEST(CancellationToken, CallbacksRunOnCancelUntilDeregistered) {
  CancellationToken token;
  std::atomic<int> kept_runs{0};
  std::atomic<int> dropped_runs{0};
  auto kept = token.on_cancel([&] { ++kept_runs; });
  // An exception escaping cancel() would leave the thread function below and end the process
  // through std::terminate, so cancel() has to contain it.
  auto failing = token.on_cancel([] { throw std::runtime_error("callback failure"); });
  {
    // The returned registration controls the callback's lifetime: this one is destroyed before
    // cancel(), while `kept` is still in scope.
    auto dropped = token.on_cancel([&] { ++dropped_runs; });
  }
  std::thread([&] { token.cancel(); }).join();
  EXPECT_EQ(kept_runs, 1);
  EXPECT_EQ(dropped_runs, 0);

  // Registering on a cancelled token runs the callback at once.
  int late_runs = 0;
  auto late = token.on_cancel([&] { ++late_runs; });
  EXPECT_EQ(late_runs, 1);
}

TEST(CancellationToken, ChildCallbacksRunWhenParentIsCancelled) {
  CancellationToken parent;
  auto child = parent.child();
  bool woke = false;
  auto registration = child.on_cancel([&] { woke = true; });
  parent.cancel();
  // The flag is read straight after cancel(), so the child's callback must have run before
  // cancel() returned.
  EXPECT_TRUE(woke);
}

// Taking the token by value keeps a handle in the coroutine frame for as long as it is suspended.
Task<void> wait_for(CancellationToken token) { co_await token.cancelled(); }

TEST(CancellationToken, CancelledWakesEveryWaiter) {
  CancellationToken parent;
  auto child = parent.child();
  std::vector<std::future<void>> waiters;
  waiters.reserve(4);
  // Waiters 0 and 2 await the parent, 1 and 3 the child. No poll is needed: a waiter that arrives
  // after the cancellation completes as well.
  for (int i = 0; i < 4; ++i) waiters.push_back(start(wait_for(i % 2 == 0 ? parent : child)));
  // Cancelled from a plain thread, as the main thread or a blocking job would.
  std::thread([&] { parent.cancel(); }).join();
  for (auto& waiter : waiters) finish(waiter);

  // Awaiting an already cancelled token completes at once.
  run(wait_for(parent));
}

Task<int> answer_after_yield() {
  co_await testing::yield();
  co_return 42;
}

TEST(WithCancellation, GivesTheResultWhenTheTaskFinishesFirst) {
  CancellationToken token;
  EXPECT_EQ(run(with_cancellation(token, answer_after_yield())), 42);
  // Here the result is only tested for having finished; the cancelled race in the next test gives
  // false.
  EXPECT_TRUE(run(with_cancellation(token, testing::yield())));
  EXPECT_FALSE(token.is_cancelled());
}

TEST(WithCancellation, CancelsTheTaskWhenTheTokenWins) {
  CancellationToken token;
  testing::Probe probe;
  auto raced = start(with_cancellation(token, testing::wait_forever(probe)));
  // Cancelling before the task had started could end the race without running it, and then
  // probe.aborted would prove nothing.
  ASSERT_TRUE(testing::wait_until([&] { return probe.started.load(); }));
  std::thread([&] { token.cancel(); }).join();
  EXPECT_FALSE(finish(raced));
  // The task's timer was really cancelled, and before with_cancellation returned.
  EXPECT_TRUE(probe.aborted);
}

Task<int> must_not_run(std::atomic<bool>& ran) {
  ran = true;
  co_return 1;
}

TEST(WithCancellation, TokenAlreadyCancelledIsLookedAtFirst) {
  CancellationToken token;
  token.cancel();
  std::atomic<bool> ran{false};
  EXPECT_EQ(run(with_cancellation(token, must_not_run(ran))), std::nullopt);
  // Calling must_not_run only creates the task; the flag would be set if its body had been
  // started, even with the result thrown away.
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace lumivare::runtime
