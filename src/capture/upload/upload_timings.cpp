#include "capture/upload/upload_timings.hpp"

#include <mutex>

namespace lumivare::capture {
namespace {

std::mutex timings_mutex;
constinit UploadTimings current_timings{};

}  // namespace

UploadTimings upload_timings() noexcept {
  std::lock_guard lock(timings_mutex);
  return current_timings;
}

void set_upload_timings_for_testing(const UploadTimings& timings) noexcept {
  std::lock_guard lock(timings_mutex);
  current_timings = timings;
}

}  // namespace lumivare::capture
