#pragma once
// Helpers for driving coroutines on the real worker pool from a test thread.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <latch>
#include <thread>
#include <utility>

#include <gtest/gtest.h>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "runtime/runtime.hpp"
#include "runtime/time.hpp"
#include "support/run_task.hpp"
#include "support/wait_until.hpp"

namespace lumivare::runtime::testing {

// Runs `cancel` and `release` on two threads let go at the same instant, so
// that a waiter's cancellation and the holder's release race each other.
template <class Cancel, class Release>
void race(Cancel cancel, Release release) {
  std::latch go(2);
  std::thread canceller([&] {
    go.arrive_and_wait();
    cancel();
  });
  std::thread releaser([&] {
    go.arrive_and_wait();
    release();
  });
  canceller.join();
  releaser.join();
}

using lumivare::testing::kPatience;
using lumivare::testing::wait_until;

template <class T>
std::future<T> start(Task<T> task) {
  return lumivare::testing::start_task(std::move(task));
}

// Waits for a started task. A task that never finishes aborts the program
// rather than hanging the run.
template <class T>
T finish(std::future<T>& future) {
  if (future.wait_for(kPatience) != std::future_status::ready) {
    ADD_FAILURE() << "a task did not finish";
    std::abort();
  }
  return future.get();
}

template <class T>
T run(Task<T> task) {
  auto future = start(std::move(task));
  return finish(future);
}

// wait_until from a coroutine, which must not block its worker thread.
inline Task<bool> wait_until_async(std::function<bool()> condition) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) co_return false;
    co_await sleep_for(lumivare::testing::kPollEvery);
  }
  co_return true;
}

// Lets other handlers run before continuing.
inline Task<void> yield() {
  auto executor = co_await boost::asio::this_coro::executor;
  co_await boost::asio::post(executor, boost::asio::use_awaitable);
}

// What happened to a `wait_forever` task.
struct Probe {
  std::atomic<bool> started{false};
  std::atomic<bool> aborted{false};
};

// Never finishes on its own; records that it began waiting and how it ended.
inline Task<void> wait_forever(Probe& probe) {
  probe.started = true;
  try {
    co_await sleep_for(std::chrono::hours(24));
  } catch (const boost::system::system_error&) {
    probe.aborted = true;
    throw;
  }
}

}  // namespace lumivare::runtime::testing
