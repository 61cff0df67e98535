#include "runtime/on_strand.hpp"

#include <exception>
#include <functional>
#include <memory>
#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace lumivare::runtime::detail {
namespace {

namespace asio = boost::asio;

// One task run on a strand for a coroutine elsewhere. Held by everything that
// may still touch it: the awaiting coroutine, the forwarder in its slot, the
// handler that starts the task, the task's completion handler and every
// cancellation still queued on the strand.
struct StrandCall {
  explicit StrandCall(Strand strand) : strand(std::move(strand)) {}

  // On the strand only. The task's signal is emitted only while the task
  // runs; one that came before the start is kept for it.
  void cancel(asio::cancellation_type_t type) {
    if (ended) return;
    if (!started) {
      pending |= type;
      return;
    }
    signal.emit(type);
  }

  Strand strand;
  // Everything below is touched on the strand only, except `resume`, set
  // once before the task starts, and `failure`, read by the awaiting
  // coroutine after `resume` has handed it back.
  asio::cancellation_signal signal;
  bool started = false;
  bool ended = false;
  asio::cancellation_type_t pending = asio::cancellation_type::none;
  std::exception_ptr failure;
  std::move_only_function<void()> resume;
};

// The task's completion handler. It names the task's cancellation slot and no
// executor: co_spawn then emits straight into the task when the signal is
// emitted, instead of dispatching the emission (holding a pointer into the
// slot) to the strand, and it runs this handler on the strand, where it marks
// the end before any cancellation queued behind it is looked at.
struct TaskEnded {
  using cancellation_slot_type = asio::cancellation_slot;
  cancellation_slot_type get_cancellation_slot() const noexcept { return call->signal.slot(); }

  void operator()(std::exception_ptr failure) {
    call->ended = true;
    call->failure = std::move(failure);
    auto resume_caller = std::move(call->resume);
    resume_caller();
  }

  std::shared_ptr<StrandCall> call;
};

// Runs on the strand.
void start_task(const std::shared_ptr<StrandCall>& call, Task<void> task) {
  call->started = true;
  asio::co_spawn(call->strand, std::move(task), TaskEnded{call});
  // A cancellation that came before the start reaches the task now: the
  // wait it has run up to ends, or, if it has not begun, its first one.
  if (call->pending != asio::cancellation_type::none) call->cancel(std::exchange(call->pending, {}));
}

// Cancelling the awaiting coroutine cancels the task. The signal may come
// from any thread; the task's signal is only touched on the strand.
struct ForwardCancel {
  explicit ForwardCancel(std::shared_ptr<StrandCall> call) : call(std::move(call)) {}
  void operator()(asio::cancellation_type_t type) {
    if (type == asio::cancellation_type::none) return;
    asio::post(call->strand, [call = call, type] { call->cancel(type); });
  }
  std::shared_ptr<StrandCall> call;
};

}  // namespace

Task<void> await_on_strand(Strand strand, Task<void> task) {
  auto call = std::make_shared<StrandCall>(std::move(strand));
  // A named initiation, not a temporary of the co_await expression (g++ 12
  // destroys those twice).
  auto initiation = [&call, &task](auto handler) {
    // The forwarder goes in before the task can end and resume the caller,
    // which clears this slot as it resumes.
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) slot.template emplace<ForwardCancel>(call);
    auto work = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
    call->resume = [handler = std::move(handler), work = std::move(work)]() mutable {
      asio::post(work, std::move(handler));
    };
    asio::post(call->strand, [call, task = std::move(task)]() mutable { start_task(call, std::move(task)); });
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(std::move(initiation), asio::use_awaitable);
  if (call->failure) std::rethrow_exception(call->failure);
}

}  // namespace lumivare::runtime::detail
