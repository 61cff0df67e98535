#pragma once
// The fatal-exit path of start-up: one line on standard error, exit code
// 101, nothing torn down.

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace lumivare {

inline constexpr int kFatalExitCode = 101;

// Writes `line` and a newline to standard error and ends the process at
// once with exit code 101: no destructors, no atexit handlers. `after_line`
// runs between the two, for what must not outlive the process; it comes
// after the line so that what it makes other processes say cannot break
// into the line.
[[noreturn]] void fatal_exit(std::string_view line, const std::function<void()>& after_line = {}) noexcept;

inline constexpr std::size_t kContextThreadStack = std::size_t{8} * 1024 * 1024;

// Runs `job` on a new thread with a stack of `stack_bytes` and waits for it.
// std::thread cannot choose its stack size, so this uses pthread attributes.
// Failing to create the thread is fatal ("unable to create thread with 8MiB
// stack" and the system's error). A job that reports a failure ends the
// process with one line naming the failure.
template <class T>
T run_on_context_thread(std::function<std::expected<T, std::string>()> job,
                        std::size_t stack_bytes = kContextThreadStack);

namespace detail {
// Runs `job` on the thread; false when the thread could not be created, with
// the system's error in `error`.
bool run_with_stack(std::size_t stack_bytes, std::function<void()> job, int& error) noexcept;
[[noreturn]] void fatal_thread_creation(int error) noexcept;
}  // namespace detail

template <class T>
T run_on_context_thread(std::function<std::expected<T, std::string>()> job, std::size_t stack_bytes) {
  std::expected<T, std::string> outcome = std::unexpected(std::string("the job did not run"));
  int error = 0;
  const bool ran = detail::run_with_stack(
      stack_bytes,
      [&] {
        try {
          outcome = job();
        } catch (...) {
          outcome = std::unexpected(std::string("unexpected exception"));
        }
      },
      error);
  if (!ran) detail::fatal_thread_creation(error);
  if (!outcome)
    fatal_exit("Lumivare: the generated application context failed during its creation: " + outcome.error());
  return std::move(*outcome);
}

}  // namespace lumivare
