#pragma once
// Running a task on a strand from a coroutine on another executor.
//
// `on_strand(strand, task)` runs `task` on `strand` and resumes the awaiting
// coroutine on its own executor with the task's value (an exception of the
// task is rethrown there). Cancelling the awaiting coroutine through Asio
// cancels the task on the strand, as if it had been awaited directly: its
// timers and sockets abort, and it is awaited to its end.
//
// Awaiting `co_spawn(strand, task, use_awaitable)` does the same on paper,
// but the Asio of Boost 1.81 keeps the signal it forwards the cancellation
// through inside the awaiting coroutine's cancellation slot, which the
// coroutine clears (freeing the signal) the moment it resumes, while a
// cancellation it already sent to the strand may still be queued there and
// then emits on freed memory. Here the task's signal lives in state shared
// by every handler that may still touch it, and it is only emitted on the
// strand while the task runs.
//
// g++ 12 destroys the by-value captures of a lambda temporary written inside
// a co_await expression twice: make the task from a named lambda.

#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/strand.hpp>

#include "runtime/runtime.hpp"

namespace lumivare::runtime {

using Strand = boost::asio::strand<boost::asio::any_io_executor>;

namespace detail {

// Runs `task` on `strand` as described above, for tasks without a value.
// Compiled once, in on_strand.cpp; each `on_strand` only adds the wrapper
// that keeps its value.
Task<void> await_on_strand(Strand strand, Task<void> task);

// Runs `task` and keeps its value in `value`, which its caller reads once
// the task has ended.
template <class T>
Task<void> keep_value(Task<T> task, std::optional<T>& value) {
  auto result = co_await std::move(task);
  value.emplace(std::move(result));
}

}  // namespace detail

template <class T>
Task<T> on_strand(Strand strand, Task<T> task) {
  if constexpr (std::is_void_v<T>) {
    co_await detail::await_on_strand(std::move(strand), std::move(task));
  } else {
    std::optional<T> value;
    auto kept = detail::keep_value(std::move(task), value);
    co_await detail::await_on_strand(std::move(strand), std::move(kept));
    co_return std::move(*value);
  }
}

}  // namespace lumivare::runtime
