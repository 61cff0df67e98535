#pragma once
// Runs a coroutine of the program on its run time and waits for the result
// on the test's thread, with a generous bound so that a hang fails the test
// instead of stalling the run.

#include <chrono>
#include <future>
#include <stdexcept>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "runtime/runtime.hpp"

namespace lumivare::testing {

template <class T>
T run_task(runtime::Task<T> task, std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto future = boost::asio::co_spawn(runtime::executor(), std::move(task), boost::asio::use_future);
  if (future.wait_for(limit) != std::future_status::ready) throw std::runtime_error("the task did not finish in time");
  return future.get();
}

// Starts a coroutine now; its result is read later with get_task_result.
template <class T>
std::future<T> start_task(runtime::Task<T> task) {
  return boost::asio::co_spawn(runtime::executor(), std::move(task), boost::asio::use_future);
}

template <class T>
T get_task_result(std::future<T>& future, std::chrono::seconds limit = std::chrono::seconds(60)) {
  if (future.wait_for(limit) != std::future_status::ready) throw std::runtime_error("the task did not finish in time");
  return future.get();
}

}  // namespace lumivare::testing
