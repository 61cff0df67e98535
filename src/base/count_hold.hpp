#pragma once
// One holder counted in a shared counter for as long as it lives: the
// running uploads, recording transfers and document workers alike, are
// counted this way, so that no way out of an upload forgets to give its
// count back.

#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>

namespace lumivare {

class CountHold {
 public:
  // Adds one to `counter`, which the hold keeps alive (point it into its
  // owner with the aliasing constructor of std::shared_ptr).
  explicit CountHold(std::shared_ptr<std::atomic<std::size_t>> counter) noexcept : counter_(std::move(counter)) {
    counter_->fetch_add(1);
  }
  CountHold(CountHold&& other) noexcept = default;
  CountHold& operator=(CountHold&&) = delete;
  CountHold(const CountHold&) = delete;
  CountHold& operator=(const CountHold&) = delete;
  ~CountHold() { release(); }

  // Gives the count back now; does nothing the second time.
  void release() noexcept {
    if (auto counter = std::exchange(counter_, nullptr)) counter->fetch_sub(1);
  }

 private:
  std::shared_ptr<std::atomic<std::size_t>> counter_;
};

}  // namespace lumivare
