#pragma once
// Cancellation tokens: a cheap copyable handle whose clones share one state.
// Cancelling is one-way and may be done from any thread (a worker, a blocking
// job, the GTK main thread). Coroutines wait for it with `cancelled()` or
// race an operation against it with `with_cancellation`; blocking jobs poll
// `stop_token()` or register a wake-up callback with `on_cancel`.

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

#include "runtime/runtime.hpp"
#include "runtime/select.hpp"

namespace lumivare::runtime {

namespace detail {
struct CancellationState;

struct CancelCallback {
  std::move_only_function<void()> run;
  void operator()() noexcept;
};
}  // namespace detail

// Keeps a callback registered on a token; deregisters it on destruction. If
// the callback is running on another thread at that moment, the destructor
// waits for it to return, so whatever the callback uses may be destroyed
// right after the registration.
class CancelRegistration {
 public:
  CancelRegistration() = default;
  CancelRegistration(CancelRegistration&&) noexcept = default;
  CancelRegistration& operator=(CancelRegistration&&) noexcept = default;
  ~CancelRegistration() = default;

 private:
  friend class CancellationToken;
  explicit CancelRegistration(std::unique_ptr<std::stop_callback<detail::CancelCallback>> callback)
      : callback_(std::move(callback)) {}
  std::unique_ptr<std::stop_callback<detail::CancelCallback>> callback_;
};

class CancellationToken {
 public:
  // A new token, not cancelled, with no parent.
  CancellationToken();

  // Cancels this token, its clones and its children. Callbacks registered
  // with `on_cancel` run on the calling thread before this returns; waiting
  // coroutines are resumed on their own executors.
  void cancel() const;
  bool is_cancelled() const;

  // A token that is cancelled when this one is (at once if this one already
  // is), and that can be cancelled on its own without affecting this one.
  CancellationToken child() const;

  // Completes when the token is cancelled. Cancelling the awaiting coroutine
  // through Asio makes it throw operation_aborted instead.
  Task<void> cancelled() const;

  // Runs `callback` when the token is cancelled: on the cancelling thread, or
  // at once on this thread when it already is. The callback must be short and
  // must not wait for the registration to be destroyed; an exception it
  // throws is swallowed.
  [[nodiscard]] CancelRegistration on_cancel(std::move_only_function<void()> callback) const;

  // For blocking code that polls, or that waits with std::condition_variable_any.
  std::stop_token stop_token() const;

 private:
  explicit CancellationToken(std::shared_ptr<detail::CancellationState> state);
  std::shared_ptr<detail::CancellationState> state_;
};

// Runs `task` unless `token` is cancelled first. Gives nothing when the token
// wins, also when it already is cancelled at the start (the token is looked
// at first); the task is then cancelled through its Asio cancellation slot,
// so its timers and sockets abort, and awaited.
template <class T>
requires(!std::is_void_v<T>) Task<std::optional<T>> with_cancellation(CancellationToken token, Task<T> task) {
  auto selected = co_await select(token.cancelled(), std::move(task));
  if (selected.index() == 0) co_return std::nullopt;
  co_return std::move(std::get<1>(selected));
}

// As above for a task without a value: true when the task finished first.
// Out of line: g++ compiles a non-template coroutine, and every `select`
// it instantiates, into each file that includes its definition.
Task<bool> with_cancellation(CancellationToken token, Task<void> task);

}  // namespace lumivare::runtime
