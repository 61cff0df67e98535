#pragma once
// A value worked out on a thread of its own while the starting thread goes
// on with other work; the first `get()` waits for it.

#include <functional>
#include <future>
#include <optional>
#include <utility>

namespace lumivare::shell::detail {

template <class T>
class BackgroundValue {
 public:
  // Starts `compute` at once. Where no thread can be started, the first
  // `get()` runs it instead. A `compute` that throws gives `T{}`.
  explicit BackgroundValue(std::move_only_function<T()> compute) : compute_(std::move(compute)) {
    try {
      running_ = std::async(std::launch::async, [this]() noexcept { return run(); });
    } catch (...) {
      // No thread: worked out when asked for.
    }
  }
  // The thread refers to this object.
  BackgroundValue(const BackgroundValue&) = delete;
  BackgroundValue& operator=(const BackgroundValue&) = delete;

  // Waits for the value the first time; call from the starting thread.
  const T& get() {
    if (!value_) value_ = running_.valid() ? running_.get() : run();
    return *value_;
  }

 private:
  T run() noexcept {
    try {
      return compute_();
    } catch (...) {
      return T{};
    }
  }

  // Declared before the future, whose destructor waits for the thread.
  std::move_only_function<T()> compute_;
  std::future<T> running_;
  std::optional<T> value_;
};

}  // namespace lumivare::shell::detail
