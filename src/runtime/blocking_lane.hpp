#pragma once
// A lane of the blocking pool: its jobs run one at a time, in the order they
// were given, each to its end.
//
// Unlike `run_blocking`, an awaiter that is cancelled through Asio does not
// wait for its job: it throws operation_aborted at once, and the job still
// runs in its turn with nobody waiting for its result. This is for services
// that may take as long as they like (a keyring that shows an unlock prompt)
// while their callers must keep a time limit. Because the lane keeps the
// order, an operation given after an abandoned one still acts after it (a
// delete after a store that nobody waited for leaves nothing stored).
//
// A job may outlive its caller, so it must own everything it uses: capture
// values, never references to the caller's frame. An exception thrown by a
// job is rethrown to its caller, if one still waits.

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "runtime/runtime.hpp"

namespace lumivare::runtime {

namespace detail {
struct LaneState;
}

class BlockingLane {
 public:
  BlockingLane();

  BlockingLane(const BlockingLane&) = delete;
  BlockingLane& operator=(const BlockingLane&) = delete;

  // Runs `job` in its turn and gives its result. Name the job before the
  // co_await (g++ 12 destroys the captures of a lambda temporary written
  // inside a co_await expression twice).
  template <class F>
  Task<std::invoke_result_t<F&>> run(F job) {
    using R = std::invoke_result_t<F&>;
    static_assert(!std::is_void_v<R>, "a lane job gives a result");
    struct Outcome {
      std::optional<R> value;
      std::exception_ptr failure;
    };
    auto outcome = std::make_shared<Outcome>();
    std::move_only_function<void()> wrapped = [job = std::move(job), outcome]() mutable {
      try {
        outcome->value.emplace(job());
      } catch (...) {
        outcome->failure = std::current_exception();
      }
    };
    auto done = await_job(std::move(wrapped));
    co_await std::move(done);
    if (outcome->failure) std::rethrow_exception(outcome->failure);
    co_return std::move(*outcome->value);
  }

  // Jobs given and not yet ended, the running one included.
  std::size_t jobs() const;

 private:
  // Queues `job` and waits until it has run; throws operation_aborted when
  // the awaiter is cancelled first. Compiled once, in blocking_lane.cpp.
  Task<void> await_job(std::move_only_function<void()> job);

  std::shared_ptr<detail::LaneState> state_;
};

}  // namespace lumivare::runtime
