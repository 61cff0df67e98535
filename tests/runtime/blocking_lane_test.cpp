#include "runtime/blocking_lane.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/time.hpp"
#include "test_support.hpp"

namespace lumivare::runtime {
namespace {

using testing::finish;
using testing::run;
using testing::start;

// What the lane's jobs did, in order, and how many ran at once.
struct Journal {
  std::mutex mutex;  // guards order
  std::vector<int> order;
  std::atomic<int> running{0};
  std::atomic<int> most_at_once{0};

  // A job that notes its number once `release` is ready.
  auto job(int number, const std::shared_future<void>& release) {
    return [this, number, release] {
      const int now = ++running;
      int most = most_at_once.load();
      while (now > most && !most_at_once.compare_exchange_weak(most, now)) {
      }
      release.wait();
      {
        std::lock_guard lock(mutex);
        order.push_back(number);
      }
      --running;
      return number;
    };
  }
};

void wait_for_jobs(const BlockingLane& lane, std::size_t count) {
  ASSERT_TRUE(testing::wait_until([&] { return lane.jobs() == count; })) << lane.jobs();
}

TEST(BlockingLane, JobsRunOneAtATimeInTheOrderGiven) {
  BlockingLane lane;
  Journal journal;
  std::promise<void> gate;
  const std::shared_future<void> release = gate.get_future().share();
  std::vector<std::future<int>> results;
  for (int number = 1; number <= 4; ++number) {
    results.push_back(start(lane.run(journal.job(number, release))));
    wait_for_jobs(lane, static_cast<std::size_t>(number));
  }
  gate.set_value();
  for (int number = 1; number <= 4; ++number) EXPECT_EQ(finish(results[number - 1]), number);
  EXPECT_EQ(journal.order, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(journal.most_at_once.load(), 1);
  EXPECT_EQ(lane.jobs(), 0U);
}

// A caller whose time runs out stops waiting while its job is held; the job
// still runs to its end, before the job given after it.
TEST(BlockingLane, ACancelledCallerStopsWaitingAndItsJobStillRunsInItsTurn) {
  BlockingLane lane;
  Journal journal;
  std::promise<void> gate;
  const std::shared_future<void> release = gate.get_future().share();
  const std::optional<int> abandoned =
      run(with_timeout(std::chrono::milliseconds(20), lane.run(journal.job(1, release))));
  EXPECT_FALSE(abandoned.has_value());
  EXPECT_EQ(lane.jobs(), 1U);

  std::promise<void> open;
  open.set_value();
  auto later = start(lane.run(journal.job(2, open.get_future().share())));
  wait_for_jobs(lane, 2);
  gate.set_value();
  EXPECT_EQ(finish(later), 2);
  EXPECT_EQ(journal.order, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace lumivare::runtime
