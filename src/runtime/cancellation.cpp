#include "runtime/cancellation.hpp"

#include <mutex>

#include "runtime/waiter.hpp"

namespace lumivare::runtime {
namespace detail {

void CancelCallback::operator()() noexcept {
  try {
    run();
  } catch (...) {
    // Cancellation runs other parties' callbacks; one that fails must not
    // stop the rest or unwind into the cancelling thread.
  }
}

struct CancellationState {
  CancellationState() : wake(source.get_token(), WakeWaiters{this}) {}
  CancellationState(const CancellationState&) = delete;
  CancellationState& operator=(const CancellationState&) = delete;

  // Resumes every coroutine waiting in `cancelled()`. It runs after the stop
  // flag is set and takes `mutex`, and waiters check the flag under `mutex`
  // before they queue, so no waiter can queue after the last wake-up.
  struct WakeWaiters {
    CancellationState* state;
    void operator()() noexcept {
      std::lock_guard lock(state->mutex);
      while (auto waiter = state->waiters.pop_front()) waiter->complete(true);
    }
  };
  struct CancelChild {
    std::stop_source* child;
    void operator()() noexcept { child->request_stop(); }
  };

  std::stop_source source;
  std::mutex mutex;  // guards waiters; a leaf lock
  WaitList<bool> waiters;
  std::stop_callback<WakeWaiters> wake;
  // Declared last so it is destroyed first: its destructor waits for a
  // parent's cancellation that is running it, while `source` and `wake` are
  // still alive.
  std::optional<std::stop_callback<CancelChild>> parent_link;
};

}  // namespace detail

CancellationToken::CancellationToken() : state_(std::make_shared<detail::CancellationState>()) {}

CancellationToken::CancellationToken(std::shared_ptr<detail::CancellationState> state) : state_(std::move(state)) {}

void CancellationToken::cancel() const { state_->source.request_stop(); }

bool CancellationToken::is_cancelled() const { return state_->source.stop_requested(); }

CancellationToken CancellationToken::child() const {
  auto state = std::make_shared<detail::CancellationState>();
  state->parent_link.emplace(state_->source.get_token(), detail::CancellationState::CancelChild{&state->source});
  return CancellationToken(std::move(state));
}

Task<void> CancellationToken::cancelled() const {
  auto state = state_;
  auto waiter = std::make_shared<detail::Waiter<bool>>();
  co_await detail::suspend(
      state, waiter,
      [](const std::shared_ptr<detail::CancellationState>& s) -> std::optional<bool> {
        if (s->source.stop_requested()) return true;
        return std::nullopt;
      },
      [](detail::CancellationState& s, std::shared_ptr<detail::Waiter<bool>> w) { s.waiters.push_back(std::move(w)); });
}

CancelRegistration CancellationToken::on_cancel(std::move_only_function<void()> callback) const {
  return CancelRegistration(std::make_unique<std::stop_callback<detail::CancelCallback>>(
      state_->source.get_token(), detail::CancelCallback{std::move(callback)}));
}

std::stop_token CancellationToken::stop_token() const { return state_->source.get_token(); }

Task<bool> with_cancellation(CancellationToken token, Task<void> task) {
  auto selected = co_await select(token.cancelled(), std::move(task));
  co_return selected.index() == 1;
}

}  // namespace lumivare::runtime
