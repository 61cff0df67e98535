// The writer's backlog: order across the wrap, refusal when full, and the
// end seen only once everything queued was taken.

#include "capture/audio/sample_backlog.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <numeric>
#include <thread>
#include <vector>

namespace lumivare::capture {
namespace {

std::vector<std::int16_t> counting(std::int16_t from, std::size_t count) {
  std::vector<std::int16_t> out(count);
  std::iota(out.begin(), out.end(), from);
  return out;
}

// Takes everything queued now, in as many pieces as the memory is cut in.
std::vector<std::int16_t> take_all(SampleBacklog& backlog) {
  std::vector<std::int16_t> out;
  for (auto piece = backlog.front(1000); !piece.empty(); piece = backlog.front(1000)) {
    out.insert(out.end(), piece.begin(), piece.end());
    backlog.release(piece.size());
  }
  return out;
}

TEST(SampleBacklogTest, KeepsTheOrderAcrossTheEndOfItsMemory) {
  SampleBacklog backlog(10);
  ASSERT_TRUE(backlog.push(counting(0, 7)));
  EXPECT_EQ(take_all(backlog), counting(0, 7));
  // Seven in, seven out: the next six wrap round the end of the memory.
  ASSERT_TRUE(backlog.push(counting(7, 6)));
  EXPECT_EQ(backlog.front(100).size(), 3U);
  EXPECT_EQ(take_all(backlog), counting(7, 6));
  EXPECT_EQ(backlog.high_water(), 7U);
}

TEST(SampleBacklogTest, RefusesWhatDoesNotFitWhole) {
  SampleBacklog backlog(10);
  ASSERT_TRUE(backlog.push(counting(0, 6)));
  EXPECT_FALSE(backlog.push(counting(6, 5)));
  ASSERT_TRUE(backlog.push(counting(6, 4)));
  EXPECT_FALSE(backlog.push(counting(10, 1)));
  EXPECT_EQ(take_all(backlog), counting(0, 10));
  EXPECT_EQ(backlog.high_water(), 10U);
}

TEST(SampleBacklogTest, AClosedBacklogHandsOutWhatItHoldsBeforeItsEnd) {
  SampleBacklog backlog(10);
  ASSERT_TRUE(backlog.push(counting(0, 3)));
  backlog.close();
  EXPECT_FALSE(backlog.push(counting(3, 1)));
  EXPECT_EQ(backlog.wait_for_samples(std::chrono::seconds(5)), SampleBacklog::Wait::samples);
  EXPECT_EQ(take_all(backlog), counting(0, 3));
  EXPECT_EQ(backlog.wait_for_samples(std::chrono::seconds(5)), SampleBacklog::Wait::closed);
}

TEST(SampleBacklogTest, AWaitEndsWithTheFirstSamplesOrItsTimeOut) {
  SampleBacklog backlog(10);
  EXPECT_EQ(backlog.wait_for_samples(std::chrono::milliseconds(1)), SampleBacklog::Wait::timeout);
  std::thread filler([&] { (void)backlog.push(counting(0, 2)); });
  EXPECT_EQ(backlog.wait_for_samples(std::chrono::minutes(1)), SampleBacklog::Wait::samples);
  filler.join();
  EXPECT_EQ(take_all(backlog), counting(0, 2));
}

TEST(SampleBacklogTest, HoldsAMinuteOfAudio) {
  EXPECT_EQ(backlog_capacity(48'000), 3'072'000U);
  EXPECT_GE(backlog_capacity(48'000) * sizeof(std::int16_t), std::size_t{5'767'168});
}

}  // namespace
}  // namespace lumivare::capture
