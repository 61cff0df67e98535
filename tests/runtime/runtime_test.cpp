/*
 * Tests how blocking jobs run from coroutines: whether enough threads exist for jobs that wait on
 * each other, and how results and exceptions come back. Coroutines await the jobs and hand plain
 * values to the test thread, which compares them. A throw is expected to surface from
 * run_blocking, but to become a fallback or false in the other wrappers.
 */
#include "runtime/runtime.hpp"

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace lumivare::runtime {
namespace {

using testing::finish;
using testing::run;
using testing::start;

// Jobs that each block until all of them have started: they can only finish
// if the blocking pool gives every one of them a thread.
struct Rendezvous {
  explicit Rendezvous(int expected) : expected(expected) {}
  // The last arrival wakes the rest and finds its own condition already true, so it does not
  // sleep. With 24 jobs and only 23 threads, the count would stick at 23 and the waiters would
  // return false after kPatience instead of hanging.
  bool arrive_and_wait() {
    std::unique_lock lock(mutex);
    if (++arrived == expected) all_here.notify_all();
    return all_here.wait_for(lock, testing::kPatience, [&] { return arrived == expected; });
  }
  const int expected;
  std::mutex mutex;
  std::condition_variable all_here;
  // Read and changed only with the mutex held.
  int arrived = 0;
};

Task<bool> blocking_job(Rendezvous& rendezvous) {
  const bool met = co_await run_blocking([&rendezvous] { return rendezvous.arrive_and_wait(); });
  co_return met;
}

TEST(BlockingPool, GrowsSoThatBlockedJobsDoNotStarveEachOther) {
  constexpr int kJobs = 24;
  Rendezvous rendezvous(kJobs);
  std::vector<std::future<bool>> jobs;
  jobs.reserve(kJobs);
  // All jobs are started before any is awaited; awaiting each one in this loop would leave the
  // first without its partners.
  for (int i = 0; i < kJobs; ++i) jobs.push_back(start(blocking_job(rendezvous)));
  for (auto& job : jobs) EXPECT_TRUE(finish(job));
}

Task<std::thread::id> thread_of_job() {
  const auto id = co_await run_blocking([] { return std::this_thread::get_id(); });
  co_return id;
}

Task<bool> job_failure_reaches_coroutine() {
  try {
    // The return type is spelled out because a lambda that only throws would otherwise return
    // void.
    co_await run_blocking([]() -> int { throw std::runtime_error("job failed"); });
  } catch (const std::runtime_error&) {
    co_return true;
  }
  co_return false;
}

TEST(BlockingPool, RunsJobsOffTheCallingThreadAndCarriesResults) {
  EXPECT_NE(run(thread_of_job()), std::this_thread::get_id());
  EXPECT_TRUE(run(job_failure_reaches_coroutine()));
}

Task<std::pair<int, int>> results_or_fallbacks() {
  auto good = [] { return 7; };
  auto bad = []() -> int { throw std::runtime_error("job failed"); };
  const int ran = co_await run_blocking_or(std::move(good), -1);
  const int threw = co_await run_blocking_or(std::move(bad), -1);
  co_return std::pair{ran, threw};
}

Task<std::pair<bool, bool>> jobs_run_to_their_end() {
  std::atomic<bool> touched = false;
  auto good = [&touched] { touched = true; };
  auto bad = [] { throw std::runtime_error("job failed"); };
  const bool ended = co_await run_blocking_to_end(std::move(good));
  const bool threw = co_await run_blocking_to_end(std::move(bad));
  // Checking touched as well shows that the job really ran and did not merely report success.
  co_return std::pair{ended && touched, threw};
}

constexpr ErrorText kFallback{"job_lost", "The job ended abnormally."};
constexpr ErrorText kOwnFailure{"job_refused", "The job refused."};

// A value, the job's own error and a throw, each through the overload that
// makes the fallback error itself.
Task<std::vector<Result<int>>> results_or_fallback_errors() {
  auto good = []() -> Result<int> { return 7; };
  auto refused = []() -> Result<int> { return fail(kOwnFailure); };
  auto bad = []() -> Result<int> { throw std::runtime_error("job failed"); };
  std::vector<Result<int>> outcomes;
  outcomes.push_back(co_await run_blocking_or(std::move(good), kFallback));
  outcomes.push_back(co_await run_blocking_or(std::move(refused), kFallback));
  outcomes.push_back(co_await run_blocking_or(std::move(bad), kFallback));
  co_return outcomes;
}

TEST(BlockingPool, AJobThatThrowsGivesItsFallbackInsteadOfAnException) {
  EXPECT_EQ(run(results_or_fallbacks()), (std::pair{7, -1}));
  EXPECT_EQ(run(jobs_run_to_their_end()), (std::pair{true, false}));
  const std::vector<Result<int>> outcomes = run(results_or_fallback_errors());
  ASSERT_EQ(outcomes.size(), 3U);
  EXPECT_EQ(outcomes[0], Result<int>(7));
  // The refusing job returned normally, so its own error must come through; the fallback replaces
  // only a throw.
  EXPECT_EQ(outcomes[1], Result<int>(fail(kOwnFailure)));
  EXPECT_EQ(outcomes[2], Result<int>(fail(kFallback)));
}

}  // namespace
}  // namespace lumivare::runtime
