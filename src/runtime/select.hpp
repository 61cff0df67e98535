#pragma once
// Waiting on several sources in a fixed priority order.
//
// `select(a, b, ...)` runs the awaitables side by side and gives the result of
// the first one to finish, as a variant indexed by argument position; the
// others are cancelled through their Asio cancellation slots (timers and
// sockets abort, the run time's primitives withdraw their waiters) and
// awaited, so nothing an argument refers to is used after `select` returns.
//
// All branches run on one strand, started one after the other in argument
// order by a single handler on that strand, and a branch wins the moment it
// finishes. A branch that is ready when the wait begins therefore finishes
// before a later argument even starts, so when several sources are ready at
// once the earliest argument is reported (the later ones are not started).
// Sources that become ready later win in the order they complete.
//
// The run time's primitives only hand over what a branch keeps: a channel
// item, a watch change or a permit that reaches a branch cancelled on the way
// stays with the primitive for the next waiter.
//
// Every argument must honour cancellation, or `select` waits for it to end:
// `run_blocking` does not (its job runs to the end); a `BlockingLane`
// does, leaving its job to run on its own.
//
// g++ 12 destroys the by-value captures of a lambda temporary written inside
// a co_await expression twice: pass named lambdas (moved) to tasks awaited
// here, as everywhere else.
//
// The race itself (the strand, the cancellation signals, spawning and
// awaiting the branches) is compiled once, in select.cpp, over branches
// without a value; this header only wraps each task so that a winner's value
// is kept, which keeps the code each `select` shape adds to a file small.

#include <cstddef>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/runtime.hpp"

namespace lumivare::runtime {

// The value a branch of `select` gives: std::monostate for Task<void>.
template <class T>
using SelectValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <class... Ts>
using Selected = std::variant<SelectValue<Ts>...>;

namespace detail {

struct SelectState;

// One race between branches without a value. A branch wins the moment it
// finishes (or fails); the others are then cancelled and awaited.
class SelectRace {
 public:
  // Called by a branch, on the strand, at the instant its task finished:
  // true when it is the first to finish, when it keeps its value.
  bool try_win(std::size_t branch);

  // Runs `branches` (at least one) as described at the top of this file and
  // gives the position of the winner, or rethrows the winner's exception.
  // `try_win` is only called while this runs.
  Task<std::size_t> run(std::vector<Task<void>> branches);

 private:
  std::shared_ptr<SelectState> state_;
};

// Runs `task` and keeps its value in `value` if it wins. A loser's value is
// dropped here, giving back what it holds.
template <class T>
Task<void> select_keep(SelectRace& race, std::size_t branch, Task<T> task, std::optional<T>& value) {
  auto result = co_await std::move(task);
  if (race.try_win(branch)) value.emplace(std::move(result));
}

// A branch without a value needs no wrapper: the race calls `try_win` for it.
template <class T>
Task<void> select_branch(SelectRace& race, std::size_t branch, Task<T>& task, std::optional<SelectValue<T>>& value) {
  if constexpr (std::is_void_v<T>) {
    return std::move(task);
  } else {
    return select_keep<T>(race, branch, std::move(task), value);
  }
}

template <std::size_t I, class Selected, class V>
void take_value(std::optional<Selected>& selected, std::optional<V>& value) {
  if constexpr (std::is_same_v<V, std::monostate>) {
    selected.emplace(std::in_place_index<I>);
  } else {
    selected.emplace(std::in_place_index<I>, std::move(*value));
  }
}

// The winner's value, at its position.
template <class... Ts, std::size_t... I>
Selected<Ts...> take_selected(std::size_t winner, std::tuple<std::optional<SelectValue<Ts>>...>& values,
                              std::index_sequence<I...>) {
  std::optional<Selected<Ts...>> selected;
  ((winner == I ? take_value<I>(selected, std::get<I>(values)) : void()), ...);
  return std::move(*selected);
}

}  // namespace detail

// Runs every task and gives the result of the first to finish (an exception
// of the winner is rethrown); the others are cancelled and awaited.
template <class... Ts>
Task<Selected<Ts...>> select(Task<Ts>... tasks) {
  static_assert(sizeof...(Ts) >= 1, "select needs at least one task");
  detail::SelectRace race;
  std::tuple<std::optional<SelectValue<Ts>>...> values;
  std::vector<Task<void>> branches;
  branches.reserve(sizeof...(Ts));
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (branches.push_back(detail::select_branch<Ts>(race, I, tasks, std::get<I>(values))), ...);
  }
  (std::index_sequence_for<Ts...>{});
  const std::size_t winner = co_await race.run(std::move(branches));
  co_return detail::take_selected<Ts...>(winner, values, std::index_sequence_for<Ts...>{});
}

// The position of the first task to finish; the others are cancelled.
template <class... Ts>
Task<std::size_t> first_of(Task<Ts>... tasks) {
  auto selected = co_await select(std::move(tasks)...);
  co_return selected.index();
}

}  // namespace lumivare::runtime
