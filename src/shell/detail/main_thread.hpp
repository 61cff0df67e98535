#pragma once
// Hand-over of work to the main thread, which owns every window and
// webview. Internal to the shell.

#include <functional>
#include <future>
#include <type_traits>

namespace lumivare::shell::detail {

// Remembers the calling thread as the main thread.
void mark_main_thread() noexcept;
bool on_main_thread() noexcept;

// Queues `job` on the main loop; it runs later, after every job queued
// before it. Never waits, never runs `job` on the caller's stack.
void post_to_main(std::move_only_function<void()> job);

// Runs `job` on the main thread and returns its result: at once when the
// caller is the main thread, otherwise through post_to_main, waiting.
template <class F>
auto call_on_main(F job) -> std::invoke_result_t<F&> {
  if (on_main_thread()) return job();
  using R = std::invoke_result_t<F&>;
  std::promise<R> promise;
  auto result = promise.get_future();
  post_to_main([&job, &promise] {
    try {
      if constexpr (std::is_void_v<R>) {
        job();
        promise.set_value();
      } else {
        promise.set_value(job());
      }
    } catch (...) {
      promise.set_exception(std::current_exception());
    }
  });
  return result.get();
}

}  // namespace lumivare::shell::detail
