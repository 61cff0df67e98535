/*
 * Drives a bounded channel through fixed step-by-step orders and through heavy contention. Small
 * coroutines wrap send and receive as tasks, which the tests start on the worker pool. Where a
 * wake-up is tested, the test first polls waiting_senders or waiting_receivers until the task is
 * parked, then makes the move that should wake it; without that poll the task might not have
 * reached the channel yet. Tasks hold the channel by reference, so results are collected while it
 * still exists, except where its destruction is being tested.
 */
#include "runtime/channel.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/cancellation.hpp"
#include "runtime/select.hpp"
#include "runtime/watch.hpp"
#include "test_support.hpp"

namespace lumivare::runtime {
namespace {

using testing::finish;
using testing::run;
using testing::start;
using testing::wait_until;

Task<bool> send(BoundedChannel<int>& channel, int value) {
  const bool sent = co_await channel.send(value);
  co_return sent;
}
// The optional keeps a closed and drained channel apart from a received 0.
Task<std::optional<int>> receive(BoundedChannel<int>& channel) {
  auto item = co_await channel.receive();
  co_return item;
}

TEST(BoundedChannel, SendersWaitForRoom) {
  BoundedChannel<int> channel(2);
  EXPECT_EQ(channel.capacity(), 2u);
  EXPECT_EQ(channel.try_send(1), TrySend::sent);
  EXPECT_TRUE(run(send(channel, 2)));
  EXPECT_EQ(channel.try_send(3), TrySend::full);

  // The channel already holds 1 and 2, so this send parks. Waiting for the count to reach 1 before
  // starting the next send puts 3 ahead of 4; started together, their order would be up to the
  // worker threads.
  auto blocked = start(send(channel, 3));
  ASSERT_TRUE(wait_until([&] { return channel.waiting_senders() == 1; }));
  auto queued_behind = start(send(channel, 4));
  ASSERT_TRUE(wait_until([&] { return channel.waiting_senders() == 2; }));
  // A wait of zero seconds only looks at the future. The size stays at 2 because values of parked
  // senders do not count as stored.
  EXPECT_EQ(blocked.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  EXPECT_EQ(channel.size(), 2u);

  // Each place freed goes to the sender that queued first.
  std::vector<int> received;
  // Taking 1 frees one place, which 3 fills, so 4 still waits; taking 2 then lets 4 in.
  received.push_back(*run(receive(channel)));
  EXPECT_TRUE(finish(blocked));
  EXPECT_EQ(queued_behind.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  received.push_back(*run(receive(channel)));
  EXPECT_TRUE(finish(queued_behind));
  received.push_back(*run(receive(channel)));
  received.push_back(*run(receive(channel)));
  EXPECT_EQ(received, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(channel.try_receive(), std::nullopt);
}

TEST(BoundedChannel, RoomGoesToQueuedSendersFirst) {
  BoundedChannel<int> channel(1);
  ASSERT_EQ(channel.try_send(1), TrySend::sent);
  auto queued = start(send(channel, 2));
  ASSERT_TRUE(wait_until([&] { return channel.waiting_senders() == 1; }));
  EXPECT_EQ(channel.try_receive(), 1);
  // The place freed by taking 1 belongs to the queued sender of 2, whether or not its coroutine
  // has resumed yet. If newcomers could slip in, a waiting sender might be overtaken again and
  // again.
  EXPECT_EQ(channel.try_send(3), TrySend::full);  // a newcomer
  EXPECT_TRUE(finish(queued));
  EXPECT_EQ(channel.try_receive(), 2);
}

TEST(BoundedChannel, CloseDrainsThenEnds) {
  BoundedChannel<std::string> channel(4);
  std::string a = "a";
  ASSERT_EQ(channel.try_send(std::move(a)), TrySend::sent);
  channel.close();
  EXPECT_TRUE(channel.is_closed());
  std::string b = "b";
  EXPECT_EQ(channel.try_send(std::move(b)), TrySend::closed);
  // A refused value stays with the caller: moved from, the string would be empty.
  EXPECT_EQ(b, "b");  // NOLINT(bugprone-use-after-move): try_send moves only what it sends
  // There is still room for three values, so this refusal comes from the close alone. The "a" sent
  // before the close must still come out before the channel reports its end.
  EXPECT_FALSE(run(channel.send("c")));
  EXPECT_EQ(run(channel.receive()), "a");
  EXPECT_EQ(run(channel.receive()), std::nullopt);
  EXPECT_EQ(channel.try_receive(), std::nullopt);
}

TEST(BoundedChannel, CloseWakesWaitingSendersAndReceivers) {
  BoundedChannel<int> empty(1);
  auto receiver = start(receive(empty));
  BoundedChannel<int> full(1);
  ASSERT_EQ(full.try_send(1), TrySend::sent);
  auto sender = start(send(full, 2));
  // Both tasks must be parked before the close; otherwise they might only meet a channel that is
  // already closed, and no wake-up would be tested.
  ASSERT_TRUE(wait_until([&] { return empty.waiting_receivers() == 1 && full.waiting_senders() == 1; }));
  std::thread([&] {
    empty.close();
    full.close();
  }).join();
  EXPECT_EQ(finish(receiver), std::nullopt);
  EXPECT_FALSE(finish(sender));
  // The 1 stored before the close stays receivable, while the refused 2 never got in.
  EXPECT_EQ(full.try_receive(), 1);
  EXPECT_EQ(full.try_receive(), std::nullopt);
}

TEST(BoundedChannel, DestroyingTheChannelClosesIt) {
  auto channel = std::make_unique<BoundedChannel<int>>(1);
  auto receiver = start(receive(*channel));
  // The task must already be parked inside receive here: if it called receive only after the
  // reset, it would use a destroyed channel.
  ASSERT_TRUE(wait_until([&] { return channel->waiting_receivers() == 1; }));
  channel.reset();
  EXPECT_EQ(finish(receiver), std::nullopt);
}

// Two optionals are folded into one: the outer is empty when the token was cancelled, the inner
// when the channel ended.
Task<std::optional<int>> receive_unless_cancelled(BoundedChannel<int>& channel, CancellationToken token) {
  auto item = co_await with_cancellation(std::move(token), channel.receive());
  if (!item) co_return std::nullopt;
  co_return *item;
}

TEST(BoundedChannel, CancelledReceiverTakesNothing) {
  BoundedChannel<int> channel(2);
  CancellationToken token;
  auto cancelled = start(receive_unless_cancelled(channel, token));
  ASSERT_TRUE(wait_until([&] { return channel.waiting_receivers() == 1; }));
  token.cancel();
  EXPECT_EQ(finish(cancelled), std::nullopt);
  // If the cancelled receiver still stood in the queue, 9 could be handed to it and lost. The
  // fresh receiver getting 9 rules that out.
  ASSERT_EQ(channel.try_send(9), TrySend::sent);
  EXPECT_EQ(run(receive(channel)), 9);
}

Task<void> produce(BoundedChannel<int>& channel, int first, int count) {
  for (int i = 0; i < count; ++i) {
    const bool sent = co_await channel.send(first + i);
    // EXPECT is used because a failing ASSERT runs a plain return, which a coroutine may not
    // contain.
    EXPECT_TRUE(sent);
  }
}

// Ends only on an empty optional, so somebody must close the channel or this task waits forever.
Task<std::vector<int>> consume(BoundedChannel<int>& channel) {
  std::vector<int> items;
  for (;;) {
    auto item = co_await channel.receive();
    if (!item) break;
    items.push_back(*item);
  }
  co_return items;
}

TEST(BoundedChannel, ManyProducersAndConsumersLoseNothing) {
  BoundedChannel<int> channel(3);
  constexpr int kProducers = 4;
  constexpr int kEach = 400;
  std::vector<std::future<void>> producers;
  producers.reserve(kProducers);
  // Producer p sends the 400 values from p * 400 on, so the ranges never overlap and item / kEach
  // names the sender: 850 / 400 is 2.
  for (int p = 0; p < kProducers; ++p) producers.push_back(start(produce(channel, p * kEach, kEach)));
  std::vector<std::future<std::vector<int>>> consumers;
  consumers.reserve(3);
  for (int c = 0; c < 3; ++c) consumers.push_back(start(consume(channel)));
  for (auto& producer : producers) finish(producer);
  // Closing must wait until the producers are done, since a send still parked at the close would
  // be refused. The consumers then drain what is left and end.
  channel.close();
  std::vector<int> all;
  for (auto& consumer : consumers) {
    auto items = finish(consumer);
    // Each consumer sees one producer's items in the order they were sent.
    std::vector<int> last(kProducers, -1);
    for (int item : items) {
      // Starting from -1 lets even item 0 pass, and the strict comparison also catches an item
      // that one consumer got twice.
      EXPECT_GT(item, last[item / kEach]);
      last[item / kEach] = item;
    }
    all.insert(all.end(), items.begin(), items.end());
  }
  std::sort(all.begin(), all.end());
  std::vector<int> expected(std::size_t{kProducers} * kEach);
  std::iota(expected.begin(), expected.end(), 0);
  // Sorted, the items must be exactly 0 to 1599: a lost one leaves a gap and a repeated one makes
  // the list too long.
  EXPECT_EQ(all, expected);
}

// The receive branch loses many selects to a busy watch while items arrive;
// every item must still be received exactly once.
Task<std::vector<int>> receive_against_watch(BoundedChannel<int>& channel, WatchReceiver<int> control) {
  std::vector<int> items;
  for (;;) {
    // Both waits are made afresh each round. When the watch wins, the receive is cancelled and
    // must not have taken an item, because nothing here would see it.
    auto selected = co_await select(control.changed(), channel.receive());
    if (selected.index() == 0) continue;
    auto item = std::get<1>(selected);
    if (!item) co_return items;
    items.push_back(*item);
  }
}

TEST(BoundedChannel, ReceiveLosingASelectKeepsTheItem) {
  BoundedChannel<int> channel(2);
  WatchChannel<int> control(0);
  auto consumer = start(receive_against_watch(channel, control.subscribe()));
  std::atomic<bool> stop{false};
  std::thread toggler([&] {
    // Paced, so the consumer keeps making progress between changes while
    // many of its receives still lose a race against one.
    for (int i = 1; !stop; ++i) {
      control.send(i);
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });
  constexpr int kItems = 1000;
  for (int i = 0; i < kItems;) {
    // The index moves on only after a successful send, so a full channel means trying the same
    // item again.
    if (channel.try_send(int{i}) == TrySend::sent)
      ++i;
    else
      std::this_thread::yield();
  }
  stop = true;
  // The thread uses control and stop by reference and must be joined before they go. An ASSERT
  // between its start and this join could return early and destroy a joinable thread, which
  // terminates the program.
  toggler.join();
  channel.close();
  auto items = finish(consumer);
  std::vector<int> expected(kItems);
  std::iota(expected.begin(), expected.end(), 0);
  // No sorting here: with one sender and one consumer, the order must hold as well.
  EXPECT_EQ(items, expected);
}

}  // namespace
}  // namespace lumivare::runtime
