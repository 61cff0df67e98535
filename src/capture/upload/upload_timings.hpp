#pragma once
// The waits of the recording upload, in one place so that tests can make
// them short.

#include <chrono>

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

}  // namespace lumivare::capture
