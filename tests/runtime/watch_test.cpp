#include "runtime/watch.hpp"

#include <future>
#include <optional>
#include <string>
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

Task<bool> changed(WatchReceiver<int>& receiver) {
  const bool changed = co_await receiver.changed();
  co_return changed;
}

// Waits for a change and reads the value it reports.
Task<std::optional<int>> next_value(WatchReceiver<int> receiver) {
  const bool changed = co_await receiver.changed();
  if (!changed) co_return std::nullopt;
  const int value = receiver.get();
  co_return value;
}

TEST(WatchChannel, ReceiverSeesOnlyNewerValues) {
  WatchChannel<int> channel(0);
  auto receiver = channel.subscribe();
  EXPECT_FALSE(receiver.has_changed());  // the value at subscription counts as seen
  channel.send(1);
  channel.send(2);
  channel.send(3);
  EXPECT_TRUE(receiver.has_changed());
  // Values sent before the wait are reported at once, coalesced into one change.
  EXPECT_TRUE(run(changed(receiver)));
  EXPECT_EQ(receiver.get(), 3);
  EXPECT_FALSE(receiver.has_changed());
  EXPECT_EQ(*channel.borrow(), 3);
  EXPECT_EQ(*receiver.borrow_and_update(), 3);
}

TEST(WatchChannel, SendWakesEveryWaitingReceiver) {
  WatchChannel<int> channel(0);
  std::vector<std::future<std::optional<int>>> waiting;
  waiting.reserve(4);
  for (int i = 0; i < 4; ++i) waiting.push_back(start(next_value(channel.subscribe())));
  ASSERT_TRUE(testing::wait_until([&] { return channel.waiting() == 4; }));
  std::thread([&] { channel.send(7); }).join();
  for (auto& receiver : waiting) EXPECT_EQ(finish(receiver), 7);
}

TEST(WatchChannel, SenderGoneEndsTheWait) {
  std::optional<WatchChannel<std::string>> channel(std::in_place, "first");
  auto waiting = channel->subscribe();
  auto unseen = channel->subscribe();
  auto pending = start([](WatchReceiver<std::string> r) -> Task<bool> {
    const bool changed = co_await r.changed();
    co_return changed;
  }(waiting));
  ASSERT_TRUE(testing::wait_until([&] { return channel->waiting() == 1; }));
  channel->send("last");
  channel.reset();
  EXPECT_TRUE(finish(pending));
  // A value still unseen is reported first; after it, the end.
  auto outcome = run([](WatchReceiver<std::string> r) -> Task<std::vector<bool>> {
    std::vector<bool> results;
    for (int i = 0; i < 2; ++i) {
      const bool changed = co_await r.changed();
      results.push_back(changed);
    }
    co_return results;
  }(unseen));
  EXPECT_EQ(outcome, (std::vector<bool>{true, false}));
  EXPECT_EQ(unseen.get(), "last");
}

TEST(WatchChannel, CopiedReceiversAreIndependent) {
  WatchChannel<int> channel(0);
  auto first = channel.subscribe();
  channel.send(1);
  auto copy = first;
  EXPECT_TRUE(run(changed(first)));
  EXPECT_FALSE(first.has_changed());
  EXPECT_TRUE(copy.has_changed());
}

Task<std::optional<bool>> changed_unless_cancelled(WatchReceiver<int>& receiver, CancellationToken token) {
  auto changed = co_await with_cancellation(std::move(token), receiver.changed());
  co_return changed;
}

TEST(WatchChannel, CancelledWaitLeavesTheChangeUnseen) {
  WatchChannel<int> channel(0);
  auto receiver = channel.subscribe();
  CancellationToken token;
  auto pending = start(changed_unless_cancelled(receiver, token));
  ASSERT_TRUE(testing::wait_until([&] { return channel.waiting() == 1; }));
  token.cancel();
  EXPECT_EQ(finish(pending), std::nullopt);
  channel.send(5);
  EXPECT_TRUE(run(changed(receiver)));
  EXPECT_EQ(receiver.get(), 5);
}

}  // namespace
}  // namespace lumivare::runtime
