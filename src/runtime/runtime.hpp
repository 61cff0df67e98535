#pragma once
// The process's async run time: a multi-thread worker pool running C++20
// coroutines on Boost.Asio, created on first use, plus a blocking pool that
// grows so that long blocking jobs (a microphone that takes two minutes to
// start, a long encode, hashing a large file) never starve each other.

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/command_error.hpp"

namespace lumivare::runtime {

template <class T = void>
using Task = boost::asio::awaitable<T>;

// The executor of the worker pool. The first call starts the pool.
boost::asio::any_io_executor executor();

// Runs a coroutine on the worker pool without waiting for it. An exception
// that escapes the coroutine is swallowed here: tasks report failures as
// values, and nothing may unwind out of a worker thread.
void spawn(Task<void> task);

namespace detail {
// Queues a job on the blocking pool, starting a new thread when none is idle.
void submit_blocking(std::move_only_function<void()> job);

// Runs `job` on the blocking pool and resumes the awaiting coroutine on its
// own executor once it has returned. `job` must not throw. Compiled once, in
// runtime.cpp, so that each `run_blocking` only adds its job.
Task<void> await_blocking(std::move_only_function<void()> job);
}  // namespace detail

// Runs `job` on the blocking pool and resumes the awaiting coroutine on its
// own executor with the job's result. An exception thrown by the job is
// rethrown in the coroutine.
template <class F>
auto run_blocking(F job) -> Task<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  struct Outcome {
    std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> value{};
    std::exception_ptr failure;
  };
  auto outcome = std::make_shared<Outcome>();
  std::move_only_function<void()> run = [job = std::move(job), outcome]() mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        job();
      } else {
        outcome->value.emplace(job());
      }
    } catch (...) {
      outcome->failure = std::current_exception();
    }
  };
  // Made before the co_await, not as a temporary of it: g++ 12 destroys such
  // temporaries twice, which freed `outcome` while the job still held it.
  auto done = detail::await_blocking(std::move(run));
  co_await std::move(done);
  if (outcome->failure) std::rethrow_exception(outcome->failure);
  if constexpr (!std::is_void_v<R>) co_return std::move(*outcome->value);
}

namespace detail {
template <class R>
inline constexpr bool is_result_v = false;
template <class T>
inline constexpr bool is_result_v<Result<T>> = true;

// The job's result, or nothing when it ended by an exception or could not
// be handed over.
template <class F>
auto run_blocking_caught(F job) -> Task<std::optional<std::invoke_result_t<F&>>> {
  std::optional<std::invoke_result_t<F&>> result;
  try {
    result.emplace(co_await run_blocking(std::move(job)));
  } catch (...) {
    result.reset();
  }
  co_return result;
}
}  // namespace detail

// Runs `job` on the blocking pool and never throws: its result, or
// `fallback` when the job ended by an exception or could not be handed over.
// A job that returns a Result takes the overload below.
//
// Pass the job as a named object, never as a lambda written inside the
// co_await expression: g++ 12 destroys the by-value captures of such a
// temporary twice.
template <class F>
requires(!detail::is_result_v<std::invoke_result_t<F&>>) auto run_blocking_or(
    F job, std::type_identity_t<std::invoke_result_t<F&>> fallback) -> Task<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  static_assert(!std::is_void_v<R>, "a job without a result uses run_blocking_to_end");
  auto caught = detail::run_blocking_caught(std::move(job));
  std::optional<R> result = co_await std::move(caught);
  if (!result) co_return std::move(fallback);
  co_return std::move(*result);
}

// The same for a job that returns a Result: the error made from `fallback`
// (native_state_unavailable, most often) when the job ended abnormally. The
// fallback comes as its fixed text and the error is made in here: a ready
// error passed by the caller would be a temporary of the caller's co_await
// expression, which g++ 12 destroys twice.
template <class F>
requires detail::is_result_v<std::invoke_result_t<F&>>
auto run_blocking_or(F job, ErrorText fallback) -> Task<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  auto caught = detail::run_blocking_caught(std::move(job));
  std::optional<R> result = co_await std::move(caught);
  if (!result) result.emplace(std::unexpect, new_command_error(fallback));
  co_return std::move(*result);
}

// Runs a job without a result on the blocking pool and never throws: true
// when it ran to its end, false when it ended by an exception or could not
// be handed over. Name the job first, as for run_blocking_or.
template <class F>
Task<bool> run_blocking_to_end(F job) {
  static_assert(std::is_void_v<std::invoke_result_t<F&>>, "a job with a result uses run_blocking_or");
  bool ended = false;
  try {
    co_await run_blocking(std::move(job));
    ended = true;
  } catch (...) {
    ended = false;
  }
  co_return ended;
}

}  // namespace lumivare::runtime
