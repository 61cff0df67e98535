#include "runtime/blocking_lane.hpp"

#include <deque>
#include <mutex>

#include "runtime/waiter.hpp"

namespace lumivare::runtime {
namespace detail {

struct LaneState {
  std::mutex mutex;  // guards queued, draining and jobs; a leaf lock
  std::deque<std::move_only_function<void()>> queued;
  // Whether a thread of the blocking pool is working through `queued`.
  bool draining = false;
  std::size_t jobs = 0;
};

// The end of one job, awaited by the caller that gave it.
struct LaneJobEnd {
  std::mutex mutex;  // guards ended and waiters; a leaf lock
  bool ended = false;
  WaitList<bool> waiters;
};

namespace {

void drain(const std::shared_ptr<LaneState>& state) {
  for (;;) {
    std::move_only_function<void()> job;
    {
      std::lock_guard lock(state->mutex);
      if (state->queued.empty()) {
        state->draining = false;
        return;
      }
      job = std::move(state->queued.front());
      state->queued.pop_front();
    }
    job();
  }
}

void submit(const std::shared_ptr<LaneState>& state, std::move_only_function<void()> job) {
  {
    std::lock_guard lock(state->mutex);
    state->queued.push_back(std::move(job));
    ++state->jobs;
    if (state->draining) return;
    state->draining = true;
  }
  submit_blocking([state] { drain(state); });
}

}  // namespace
}  // namespace detail

BlockingLane::BlockingLane() : state_(std::make_shared<detail::LaneState>()) {}

std::size_t BlockingLane::jobs() const {
  std::lock_guard lock(state_->mutex);
  return state_->jobs;
}

Task<void> BlockingLane::await_job(std::move_only_function<void()> job) {
  auto end = std::make_shared<detail::LaneJobEnd>();
  std::move_only_function<void()> signalled = [job = std::move(job), end, state = state_]() mutable {
    try {
      job();
    } catch (...) {
      // Jobs do not throw; one that does must still let its caller go on.
    }
    // Counted as ended before its caller hears of it.
    {
      std::lock_guard lock(state->mutex);
      --state->jobs;
    }
    std::lock_guard lock(end->mutex);
    end->ended = true;
    while (auto waiter = end->waiters.pop_front()) waiter->complete(true);
  };
  detail::submit(state_, std::move(signalled));
  auto waiter = std::make_shared<detail::Waiter<bool>>();
  (void)co_await detail::suspend(
      end, waiter,
      [](const std::shared_ptr<detail::LaneJobEnd>& e) -> std::optional<bool> {
        if (e->ended) return true;
        return std::nullopt;
      },
      [](detail::LaneJobEnd& e, std::shared_ptr<detail::Waiter<bool>> w) { e.waiters.push_back(std::move(w)); });
}

}  // namespace lumivare::runtime
