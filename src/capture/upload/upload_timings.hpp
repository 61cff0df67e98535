#pragma once
// The waits of the recording upload, in one place so that tests can make
// them short, or take them on a clock of their own.

#include <chrono>
#include <functional>

#include "runtime/runtime.hpp"

namespace lumivare::capture {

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
};

UploadTimings upload_timings() noexcept;
// Tests only: replaces the timings (the defaults again with `{}`).
void set_upload_timings_for_testing(const UploadTimings& timings) noexcept;

// Every wait of the upload (a part's retry, the follow-up's sleep): on the
// steady clock, or on the clock a test put in its place.
runtime::Task<void> upload_wait(std::chrono::microseconds wait);
// Tests only: `clock` takes every wait instead (empty: the steady clock
// again). It sees the exact waits asked for and may end them at once.
using UploadClock = std::function<runtime::Task<void>(std::chrono::microseconds)>;
void set_upload_clock_for_testing(UploadClock clock);

}  // namespace lumivare::capture
