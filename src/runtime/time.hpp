#pragma once
// Timers for coroutines: sleeping, racing an operation against a time-out,
// and a periodic interval. All of them honour cancellation of the awaiting
// coroutine (the timer aborts at once).

#include <chrono>
#include <optional>
#include <type_traits>
#include <utility>

#include "runtime/runtime.hpp"
#include "runtime/select.hpp"

namespace lumivare::runtime {

using Clock = std::chrono::steady_clock;

Task<void> sleep_for(Clock::duration duration);
Task<void> sleep_until(Clock::time_point deadline);

// Runs `task` for at most `limit`: nothing when the time runs out first, in
// which case the task is cancelled through its Asio cancellation slot and
// awaited. When both are ready at once the task's result wins.
template <class T>
requires(!std::is_void_v<T>) Task<std::optional<T>> with_timeout(Clock::duration limit, Task<T> task) {
  auto selected = co_await select(std::move(task), sleep_for(limit));
  if (selected.index() == 1) co_return std::nullopt;
  co_return std::move(std::get<0>(selected));
}

// As above for a task without a value: true when the task finished in time.
// Out of line: g++ compiles a non-template coroutine, and every `select`
// it instantiates, into each file that includes its definition.
Task<bool> with_timeout(Clock::duration limit, Task<void> task);

// When the first tick of an `Interval` is due.
enum class FirstTick {
  after_period,  // one period after the interval is made
  immediately,   // at once
};

// What happens to ticks that fall due while nobody waits for them (the
// consumer is still busy with an earlier tick).
enum class MissedTicks {
  delay,  // one late tick at once, then the schedule restarts one period later
  burst,  // every overdue tick is delivered, back to back, keeping the schedule
};

// Ticks every `period`. One consumer at a time.
class Interval {
 public:
  explicit Interval(Clock::duration period, FirstTick first = FirstTick::after_period,
                    MissedTicks missed = MissedTicks::delay);

  // Waits for the next tick. A cancelled wait leaves that tick due.
  Task<void> tick();

  // When the next tick is due.
  Clock::time_point next_tick() const { return next_; }
  Clock::duration period() const { return period_; }

 private:
  Clock::duration period_;
  MissedTicks missed_;
  Clock::time_point next_;
};

}  // namespace lumivare::runtime
