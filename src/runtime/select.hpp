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
// `run_blocking` does not (its job runs to the end).
//
// g++ 12 destroys the by-value captures of a lambda temporary written inside
// a co_await expression twice: pass named lambdas (moved) to tasks awaited
// here, as everywhere else.

#include <array>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "runtime/runtime.hpp"

namespace lumivare::runtime {

// The value a branch of `select` gives: std::monostate for Task<void>.
template <class T>
using SelectValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <class... Ts>
using Selected = std::variant<SelectValue<Ts>...>;

namespace detail {

template <class... Vs>
class SelectState {
 public:
  static constexpr std::size_t kCount = sizeof...(Vs);
  using Strand = boost::asio::strand<boost::asio::any_io_executor>;

  explicit SelectState(const boost::asio::any_io_executor& executor) : strand_(boost::asio::make_strand(executor)) {}

  const Strand& strand() const { return strand_; }
  boost::asio::cancellation_slot slot(std::size_t branch) { return signals_[branch].slot(); }

  // Set once, before any branch runs.
  void set_resume(std::move_only_function<void()> resume) { resume_ = std::move(resume); }

  // The members below run on the strand only.
  template <std::size_t I, class V>
  void finished(V&& value) {
    if (decided_) return;  // A loser's value is dropped here, giving back what it holds.
    decided_ = true;
    value_.emplace(std::in_place_index<I>, std::forward<V>(value));
    cancel_except(I, boost::asio::cancellation_type::all);
  }

  template <std::size_t I>
  void failed(std::exception_ptr failure) {
    if (decided_) return;
    decided_ = true;
    failure_ = std::move(failure);
    cancel_except(I, boost::asio::cancellation_type::all);
  }

  void ended(std::size_t branch) {
    ended_[branch] = true;
    if (--running_ == 0) {
      auto resume = std::move(resume_);
      resume();
    }
  }

  void cancel_all(boost::asio::cancellation_type_t type) {
    cancel_requested_ = true;
    cancel_except(kCount, type);
  }

  // A branch starts only while the race is open. Starting a branch's
  // coroutine on the strand runs it at once, so an earlier branch may already
  // have won (or the caller been cancelled) before a later one was spawned,
  // when its slot could not yet receive the signal.
  bool decided() const noexcept { return decided_; }
  bool cancel_requested() const noexcept { return cancel_requested_; }

  // Read by the awaiting coroutine after every branch has ended.
  std::variant<Vs...> take_result() {
    if (failure_) std::rethrow_exception(failure_);
    return std::move(*value_);
  }

 private:
  void cancel_except(std::size_t keep, boost::asio::cancellation_type_t type) {
    for (std::size_t i = 0; i < kCount; ++i) {
      if (i != keep && !ended_[i]) signals_[i].emit(type);
    }
  }

  Strand strand_;
  std::array<boost::asio::cancellation_signal, kCount> signals_;
  std::array<bool, kCount> ended_{};
  std::size_t running_ = kCount;
  bool decided_ = false;
  bool cancel_requested_ = false;
  std::optional<std::variant<Vs...>> value_;
  std::exception_ptr failure_;
  std::move_only_function<void()> resume_;
};

template <std::size_t I, class State, class T>
Task<void> select_branch(std::shared_ptr<State> state, Task<T> task) {
  try {
    if (state->decided()) co_return;
    if (state->cancel_requested()) throw boost::system::system_error(boost::asio::error::operation_aborted);
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      state->template finished<I>(std::monostate{});
    } else {
      auto value = co_await std::move(task);
      state->template finished<I>(std::move(value));
    }
  } catch (...) {
    state->template failed<I>(std::current_exception());
  }
}

// Cancelling the awaiting coroutine cancels every branch. The signal may come
// from any thread; the branches' slots are only touched on the strand.
template <class State>
struct SelectCancel {
  explicit SelectCancel(std::shared_ptr<State> state) : state(std::move(state)) {}
  void operator()(boost::asio::cancellation_type_t type) {
    if (type == boost::asio::cancellation_type::none) return;
    boost::asio::post(state->strand(), [state = state, type] { state->cancel_all(type); });
  }
  std::shared_ptr<State> state;
};

// Spawns every branch from one handler on the strand, so that the branches'
// slots are connected and signalled on the strand only.
template <class State, class... Ts, std::size_t... I>
void launch_branches(const std::shared_ptr<State>& state, std::index_sequence<I...>, Task<Ts>&&... tasks) {
  boost::asio::post(state->strand(), [state, tasks = std::make_tuple(std::move(tasks)...)]() mutable {
    (boost::asio::co_spawn(state->strand(), select_branch<I>(state, std::move(std::get<I>(tasks))),
                           boost::asio::bind_cancellation_slot(state->slot(I),
                                                               [state](std::exception_ptr) { state->ended(I); })),
     ...);
  });
}

}  // namespace detail

// Runs every task and gives the result of the first to finish (an exception
// of the winner is rethrown); the others are cancelled and awaited.
template <class... Ts>
Task<Selected<Ts...>> select(Task<Ts>... tasks) {
  static_assert(sizeof...(Ts) >= 1, "select needs at least one task");
  using State = detail::SelectState<SelectValue<Ts>...>;
  auto executor = co_await boost::asio::this_coro::executor;
  auto state = std::make_shared<State>(executor);
  co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
      [&](auto handler) {
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) slot.template emplace<detail::SelectCancel<State>>(state);
        auto work = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                        boost::asio::execution::outstanding_work.tracked);
        state->set_resume([handler = std::move(handler), work = std::move(work)]() mutable {
          boost::asio::post(work, std::move(handler));
        });
        detail::launch_branches(state, std::index_sequence_for<Ts...>{}, std::move(tasks)...);
      },
      boost::asio::use_awaitable);
  co_return state->take_result();
}

// The position of the first task to finish; the others are cancelled.
template <class... Ts>
Task<std::size_t> first_of(Task<Ts>... tasks) {
  auto selected = co_await select(std::move(tasks)...);
  co_return selected.index();
}

}  // namespace lumivare::runtime
