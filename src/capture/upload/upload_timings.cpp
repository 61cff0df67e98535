#include "capture/upload/upload_timings.hpp"

#include <mutex>
#include <utility>

#include "runtime/time.hpp"

namespace lumivare::capture {
namespace {

std::mutex timings_mutex;
constinit UploadTimings current_timings{};
UploadClock current_clock;  // guarded by timings_mutex

}  // namespace

UploadTimings upload_timings() noexcept {
  std::lock_guard lock(timings_mutex);
  return current_timings;
}

void set_upload_timings_for_testing(const UploadTimings& timings) noexcept {
  std::lock_guard lock(timings_mutex);
  current_timings = timings;
}

runtime::Task<void> upload_wait(std::chrono::microseconds wait) {
  UploadClock clock;
  {
    std::lock_guard lock(timings_mutex);
    clock = current_clock;
  }
  // Named tasks, not temporaries of the co_await expression (g++ 12
  // destroys those twice).
  if (clock) {
    auto waited = clock(wait);
    co_await std::move(waited);
    co_return;
  }
  auto slept = runtime::sleep_for(wait);
  co_await std::move(slept);
}

void set_upload_clock_for_testing(UploadClock clock) {
  std::lock_guard lock(timings_mutex);
  current_clock = std::move(clock);
}

}  // namespace lumivare::capture
