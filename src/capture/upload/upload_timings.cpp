#include "capture/upload/upload_timings.hpp"

#include "runtime/time.hpp"

namespace lumivare::capture {

// Not a coroutine: the task returned owns what it needs, so it may be
// awaited after `timings` is gone.
runtime::Task<void> upload_wait(const UploadTimings& timings, std::chrono::microseconds wait) {
  if (timings.clock) return timings.clock(wait);
  return runtime::sleep_for(wait);
}

}  // namespace lumivare::capture
