#include "runtime/on_strand.hpp"

#include <cstddef>
#include <future>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/select.hpp"
#include "test_support.hpp"

namespace lumivare::runtime {
namespace {

using testing::finish;
using testing::run;
using testing::start;

Task<bool> strand_runs_me(Strand strand) {
  co_await testing::yield();
  co_return strand.running_in_this_thread();
}

// True when the task ran on the strand and the caller came back off it.
Task<bool> ran_there_came_back_here(Strand strand) {
  auto task = strand_runs_me(strand);
  const bool ran_on_strand = co_await on_strand(strand, std::move(task));
  co_return ran_on_strand && !strand.running_in_this_thread();
}

TEST(OnStrand, RunsTheTaskOnTheStrandAndResumesTheCallerOnItsOwnExecutor) {
  EXPECT_TRUE(run(ran_there_came_back_here(boost::asio::make_strand(executor()))));
}

Task<void> fails_on(Strand strand) {
  co_await boost::asio::post(strand, boost::asio::use_awaitable);
  throw std::runtime_error("task failed");
}

TEST(OnStrand, RethrowsTheTasksFailureInTheCaller) {
  auto strand = boost::asio::make_strand(executor());
  EXPECT_THROW(run(on_strand(strand, fails_on(strand))), std::runtime_error);
}

TEST(OnStrand, CancellingTheCallerCancelsTheTaskAndAwaitsIt) {
  testing::Probe probe;
  auto started = [&probe] { return probe.started.load(); };
  auto waiting = on_strand(boost::asio::make_strand(executor()), testing::wait_forever(probe));
  EXPECT_EQ(run(first_of(std::move(waiting), testing::wait_until_async(started))), 1u);
  EXPECT_TRUE(probe.aborted);
}

Task<std::size_t> finish_on_strand_after(Strand strand, std::size_t yields) {
  for (std::size_t i = 0; i < yields; ++i) co_await boost::asio::post(strand, boost::asio::use_awaitable);
  co_return yields;
}

Task<std::size_t> finish_after(std::size_t yields) {
  for (std::size_t i = 0; i < yields; ++i) co_await testing::yield();
  co_return yields;
}

// Races a task on `strand` against a rival on the caller's side, round after
// round with shifting timings, so that the caller's cancellation (its rival
// won) is on its way to the strand while the task's completion is on its way
// back. Gives how many rounds the task on the strand won.
Task<std::size_t> race_rounds(Strand strand, std::size_t rounds) {
  std::size_t strand_won = 0;
  for (std::size_t round = 0; round < rounds; ++round) {
    auto on_the_strand = on_strand(strand, finish_on_strand_after(strand, round % 4));
    auto rival = finish_after((round / 4) % 4);
    auto winner = co_await first_of(std::move(on_the_strand), std::move(rival));
    if (winner == 0) ++strand_won;
  }
  co_return strand_won;
}

TEST(OnStrand, CancellationRacingCompletionTouchesNothingFreed) {
  constexpr std::size_t kRacers = 4;
  constexpr std::size_t kRounds = 1500;
  std::vector<std::future<std::size_t>> racers;
  for (std::size_t i = 0; i < kRacers; ++i)
    racers.push_back(start(race_rounds(boost::asio::make_strand(executor()), kRounds)));
  for (auto& racer : racers) {
    const std::size_t strand_won = finish(racer);
    // Both sides won some rounds, so both orders of the race were run.
    EXPECT_GT(strand_won, 0u);
    EXPECT_LT(strand_won, kRounds);
  }
}

}  // namespace
}  // namespace lumivare::runtime
