#pragma once
// The suspension machinery shared by the run time's asynchronous primitives
// (semaphore, mutex, channels, watch, cancellation token). A primitive keeps
// its state behind a plain mutex in a shared block; a coroutine that has to
// wait queues a `Waiter` there and is resumed, on its own executor, when the
// primitive hands it a result. Internal to src/runtime.
//
// Every waiter is completed exactly once: by the primitive (a hand-off, a
// close) or by a withdrawal (Asio cancellation of the awaiting coroutine, or
// a cancellation token), whichever takes the primitive's mutex first. Results
// that carry ownership (a permit, a promise of an item) are objects that give
// themselves back when dropped, so a result that reaches a coroutine which is
// already gone, or which was cancelled on the way, is never lost.
//
// A primitive's mutex is a leaf lock: while it is held nothing else of ours
// is locked and no coroutine or callback runs (completions are posted).

#include <cstddef>
#include <functional>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include "runtime/runtime.hpp"

namespace lumivare::runtime::detail {

// Why a waiter left its queue without being served.
enum class Withdrawal : unsigned char { none, cancelled, token };

template <class R>
class WaitList;

// One suspended coroutine. Every member is guarded by the owning primitive's
// mutex.
template <class R>
class Waiter {
 public:
  using Resume = std::move_only_function<void(boost::system::error_code, R)>;

  bool queued() const noexcept { return list_ != nullptr; }
  Withdrawal withdrawal() const noexcept { return withdrawal_; }

  void arm(Resume resume) {
    resume_ = std::move(resume);
    armed_ = true;
  }

  // Hands `value` to the coroutine.
  void complete(R value) { finish({}, std::move(value)); }

  // Ends the wait without a result. Before the waiter is armed the request is
  // only noted: the suspension sees it before it queues the waiter.
  void withdraw(Withdrawal why) {
    if (done_ || withdrawal_ != Withdrawal::none) return;
    withdrawal_ = why;
    if (list_ != nullptr) {
      list_->erase(*this);
      finish(boost::asio::error::operation_aborted, R{});
    }
  }

  void finish(boost::system::error_code error, R value) {
    done_ = true;
    auto resume = std::move(resume_);
    resume(error, std::move(value));
  }

 private:
  friend class WaitList<R>;
  Resume resume_;
  bool armed_ = false;
  bool done_ = false;
  Withdrawal withdrawal_ = Withdrawal::none;
  WaitList<R>* list_ = nullptr;
  typename std::list<std::shared_ptr<Waiter>>::iterator where_;
};

// A FIFO of waiters, guarded by the owning primitive's mutex.
template <class R>
class WaitList {
 public:
  using Node = Waiter<R>;

  WaitList() = default;
  WaitList(const WaitList&) = delete;
  WaitList& operator=(const WaitList&) = delete;

  bool empty() const noexcept { return nodes_.empty(); }
  std::size_t size() const noexcept { return nodes_.size(); }
  // The first waiter, left in the queue; null when there is none.
  Node* front() const noexcept { return nodes_.empty() ? nullptr : nodes_.front().get(); }

  void push_back(std::shared_ptr<Node> node) {
    Node& added = *node;
    nodes_.push_back(std::move(node));
    added.list_ = this;
    added.where_ = std::prev(nodes_.end());
  }

  std::shared_ptr<Node> pop_front() {
    if (nodes_.empty()) return nullptr;
    auto node = std::move(nodes_.front());
    nodes_.pop_front();
    node->list_ = nullptr;
    return node;
  }

  // The caller keeps its own reference to `node`.
  void erase(Node& node) {
    nodes_.erase(node.where_);
    node.list_ = nullptr;
  }

 private:
  std::list<std::shared_ptr<Node>> nodes_;
};

// Turns an Asio completion handler into a `Resume` that posts the completion
// to the handler's own executor, keeping that executor's work count up while
// the coroutine waits. Posting means a primitive never runs a coroutine
// inline, so it may complete waiters under its mutex and from any thread.
template <class R, class Handler>
typename Waiter<R>::Resume make_resume(Handler handler) {
  auto work = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                  boost::asio::execution::outstanding_work.tracked);
  return [handler = std::move(handler), work = std::move(work)](boost::system::error_code error, R value) mutable {
    boost::asio::post(work, [handler = std::move(handler), error, value = std::move(value)]() mutable {
      std::move(handler)(error, std::move(value));
    });
  };
}

// Withdraws a waiter; tolerates a primitive or waiter that is already gone.
// A primitive whose first waiter can hold back the ones behind it (a writer
// queued before readers) looks at its queue again in `withdrawn_locked`.
template <class State, class R>
void withdraw(const std::weak_ptr<State>& weak_state, const std::weak_ptr<Waiter<R>>& weak_waiter, Withdrawal why) {
  auto state = weak_state.lock();
  auto waiter = weak_waiter.lock();
  if (!state || !waiter) return;
  std::lock_guard lock(state->mutex);
  waiter->withdraw(why);
  if constexpr (requires { state->withdrawn_locked(); }) state->withdrawn_locked();
}

// Installed in the awaiting coroutine's cancellation slot.
template <class State, class R>
struct WithdrawOnCancel {
  WithdrawOnCancel(const std::shared_ptr<State>& state, const std::shared_ptr<Waiter<R>>& waiter)
      : state(state), waiter(waiter) {}
  void operator()(boost::asio::cancellation_type_t type) {
    if (type != boost::asio::cancellation_type::none) withdraw(state, waiter, Withdrawal::cancelled);
  }
  std::weak_ptr<State> state;
  std::weak_ptr<Waiter<R>> waiter;
};

inline constexpr auto kAwaitTuple = boost::asio::as_tuple(boost::asio::use_awaitable);

// Waits on `state` for a result of type R (default constructible, movable).
// `try_now(const std::shared_ptr<State>&)` runs under state->mutex and gives
// the result at once (std::optional<R>) or nothing; in the latter case
// `enqueue(State&, std::shared_ptr<Waiter<R>>)` queues the waiter for a later
// hand-off. Gives nothing when `waiter` was withdrawn by a token; throws
// operation_aborted when the coroutine is cancelled through Asio. Callers
// pass lambdas that capture nothing or only `this`: g++ 12 destroys by-value
// captures of a lambda temporary inside a co_await expression twice.
template <class State, class R, class TryNow, class Enqueue>
Task<std::optional<R>> suspend(std::shared_ptr<State> state, std::shared_ptr<Waiter<R>> waiter, TryNow try_now,
                               Enqueue enqueue) {
  {
    std::lock_guard lock(state->mutex);
    if (waiter->withdrawal() == Withdrawal::token) co_return std::nullopt;
    if (auto now = try_now(state)) co_return std::move(now);
  }
  auto outcome = co_await boost::asio::async_initiate<const std::decay_t<decltype(kAwaitTuple)>&,
                                                      void(boost::system::error_code, R)>(
      [&](auto handler) {
        // The slot handler goes in before the waiter becomes visible to other
        // threads, so a hand-off racing with this initiation never meets a
        // half-installed cancellation.
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) slot.template emplace<WithdrawOnCancel<State, R>>(state, waiter);
        std::lock_guard lock(state->mutex);
        waiter->arm(make_resume<R>(std::move(handler)));
        if (waiter->withdrawal() != Withdrawal::none) {
          waiter->finish(boost::asio::error::operation_aborted, R{});
        } else if (auto now = try_now(state)) {
          waiter->complete(std::move(*now));
        } else {
          enqueue(*state, waiter);
        }
      },
      kAwaitTuple);
  const boost::system::error_code error = std::get<0>(outcome);
  if (!error) co_return std::move(std::get<1>(outcome));
  if (waiter->withdrawal() == Withdrawal::token) co_return std::nullopt;
  throw boost::system::system_error(error);
}

// A coroutine resumed with a result after it was cancelled must not keep the
// result: it throws, and the result gives itself back on the way out.
inline void throw_if_cancelled(const boost::asio::cancellation_state& state) {
  if (state.cancelled() != boost::asio::cancellation_type::none) {
    throw boost::system::system_error(boost::asio::error::operation_aborted);
  }
}

}  // namespace lumivare::runtime::detail
