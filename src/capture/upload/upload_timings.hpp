#pragma once
// The waits of the recording upload, in one place so that tests can make
// them short, or take them on a clock of their own. Start-up hands the
// program's own (the defaults) to the upload commands and the upload start;
// every task carries its copy.

#include <chrono>
#include <functional>

#include "runtime/runtime.hpp"

namespace lumivare::capture {

// Takes every wait in place of the steady clock. It sees the exact waits
// asked for and may end them at once.
using UploadClock = std::function<runtime::Task<void>(std::chrono::microseconds)>;

struct UploadTimings {
  // The wait before retry k of a part is part_retry_base * 2^k.
  std::chrono::milliseconds part_retry_base{1000};
  std::chrono::milliseconds part_time_limit{180'000};
  // The follow-up's first wait, its waits with the companion window shown
  // and hidden, and the longest back-off.
  std::chrono::milliseconds follow_start{3000};
  std::chrono::milliseconds follow_visible{5000};
  std::chrono::milliseconds follow_hidden{30'000};
  std::chrono::milliseconds follow_max{30'000};
  // Empty: the steady clock.
  UploadClock clock;
};

// Every wait of the upload (a part's retry, the follow-up's sleep), on the
// timings' clock.
runtime::Task<void> upload_wait(const UploadTimings& timings, std::chrono::microseconds wait);

}  // namespace lumivare::capture
