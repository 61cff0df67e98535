#pragma once
// One holder counted in a shared counter for as long as it lives, so that
// no way out of the counted work forgets to give its count back. The
// counter's owner hands the holds out (UploadActivity, for the running
// uploads).

#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>

namespace lumivare {

class CountHold {
 public:
  // Adds one to `counter`, which the hold keeps alive.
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
