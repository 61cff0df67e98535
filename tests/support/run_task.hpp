#pragma once
// Runs a coroutine of the program on its run time and waits for the result
// on the test's thread, with a generous bound so that a hang fails the test
// instead of stalling the run.
//
// Every task is started through one co_spawn compiled once in the support
// library (run_task.cpp); only a small coroutine that hands the result to
// a promise is made for each result type. A co_spawn per result type was a
// large part of each test unit's compile.

#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "runtime/runtime.hpp"

namespace lumivare::testing {

namespace detail {

// Starts `task` on the run time; it reports its end on its own.
void spawn_task(runtime::Task<void> task);

template <class T>
runtime::Task<void> fulfil(runtime::Task<T> task, std::shared_ptr<std::promise<T>> promise) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      promise->set_value();
    } else {
      promise->set_value(co_await std::move(task));
    }
  } catch (...) {
    promise->set_exception(std::current_exception());
  }
}

}  // namespace detail

// Starts a coroutine now; its result is read later with get_task_result.
template <class T>
std::future<T> start_task(runtime::Task<T> task) {
  auto promise = std::make_shared<std::promise<T>>();
  std::future<T> future = promise->get_future();
  detail::spawn_task(detail::fulfil(std::move(task), std::move(promise)));
  return future;
}

template <class T>
T get_task_result(std::future<T>& future, std::chrono::seconds limit = std::chrono::seconds(60)) {
  if (future.wait_for(limit) != std::future_status::ready) throw std::runtime_error("the task did not finish in time");
  return future.get();
}

template <class T>
T run_task(runtime::Task<T> task, std::chrono::seconds limit = std::chrono::seconds(60)) {
  std::future<T> future = start_task(std::move(task));
  return get_task_result(future, limit);
}

}  // namespace lumivare::testing
