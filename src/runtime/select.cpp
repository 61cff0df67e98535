#include "runtime/select.hpp"

#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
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

namespace lumivare::runtime::detail {

struct SelectState {
  SelectState(const boost::asio::any_io_executor& executor, std::size_t count)
      : strand(boost::asio::make_strand(executor)),
        count(count),
        signals(std::make_unique<boost::asio::cancellation_signal[]>(count)),
        ended(count, false),
        running(count) {}

  // Every member function runs on the strand only.
  bool win(std::size_t branch) {
    if (decided) return false;  // The caller drops a loser's value, giving back what it holds.
    decided = true;
    winner = branch;
    cancel_except(branch, boost::asio::cancellation_type::all);
    return true;
  }

  void fail(std::size_t branch, std::exception_ptr error) {
    if (!decided) {
      decided = true;
      winner = branch;
      failure = std::move(error);
      cancel_except(branch, boost::asio::cancellation_type::all);
    } else if (branch == winner && !failure) {
      // The winner could not keep its value.
      failure = std::move(error);
    }
  }

  void end(std::size_t branch) {
    ended[branch] = true;
    if (--running == 0) {
      auto resume_caller = std::move(resume);
      resume_caller();
    }
  }

  void cancel_all(boost::asio::cancellation_type_t type) {
    cancel_requested = true;
    cancel_except(count, type);
  }

  void cancel_except(std::size_t keep, boost::asio::cancellation_type_t type) {
    for (std::size_t i = 0; i < count; ++i) {
      if (i != keep && !ended[i]) signals[i].emit(type);
    }
  }

  boost::asio::strand<boost::asio::any_io_executor> strand;
  const std::size_t count;
  std::unique_ptr<boost::asio::cancellation_signal[]> signals;
  std::vector<bool> ended;
  std::size_t running;
  // A branch starts only while the race is open. Starting a branch's
  // coroutine on the strand runs it at once, so an earlier branch may already
  // have won (or the caller been cancelled) before a later one was spawned,
  // when its slot could not yet receive the signal.
  bool decided = false;
  bool cancel_requested = false;
  std::size_t winner = 0;
  std::exception_ptr failure;
  // Set once, before any branch runs.
  std::move_only_function<void()> resume;
};

namespace {

Task<void> run_branch(std::shared_ptr<SelectState> state, std::size_t branch, Task<void> task) {
  try {
    if (state->decided) co_return;
    if (state->cancel_requested) throw boost::system::system_error(boost::asio::error::operation_aborted);
    co_await std::move(task);
    // A wrapped branch with a value has already tried; this is then a no-op.
    state->win(branch);
  } catch (...) {
    state->fail(branch, std::current_exception());
  }
}

// Cancelling the awaiting coroutine cancels every branch. The signal may come
// from any thread; the branches' slots are only touched on the strand.
struct SelectCancel {
  explicit SelectCancel(std::shared_ptr<SelectState> state) : state(std::move(state)) {}
  void operator()(boost::asio::cancellation_type_t type) {
    if (type == boost::asio::cancellation_type::none) return;
    boost::asio::post(state->strand, [state = state, type] { state->cancel_all(type); });
  }
  std::shared_ptr<SelectState> state;
};

// Spawns every branch from one handler on the strand, so that the branches'
// slots are connected and signalled on the strand only.
void launch_branches(const std::shared_ptr<SelectState>& state, std::vector<Task<void>> branches) {
  boost::asio::post(state->strand, [state, branches = std::move(branches)]() mutable {
    for (std::size_t i = 0; i < branches.size(); ++i) {
      boost::asio::co_spawn(state->strand, run_branch(state, i, std::move(branches[i])),
                            boost::asio::bind_cancellation_slot(
                                state->signals[i].slot(), [state, i](const std::exception_ptr&) { state->end(i); }));
    }
  });
}

}  // namespace

bool SelectRace::try_win(std::size_t branch) { return state_->win(branch); }

Task<std::size_t> SelectRace::run(std::vector<Task<void>> branches) {
  auto executor = co_await boost::asio::this_coro::executor;
  auto state = std::make_shared<SelectState>(executor, branches.size());
  state_ = state;
  co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
      [&](auto handler) {
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) slot.template emplace<SelectCancel>(state);
        auto work = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                        boost::asio::execution::outstanding_work.tracked);
        state->resume = [handler = std::move(handler), work = std::move(work)]() mutable {
          boost::asio::post(work, std::move(handler));
        };
        launch_branches(state, std::move(branches));
      },
      boost::asio::use_awaitable);
  if (state->failure) std::rethrow_exception(state->failure);
  co_return state->winner;
}

}  // namespace lumivare::runtime::detail
