/*
 * A fixed ring buffer passes samples from a producer to a consumer. Two running totals, pushed and
 * released, give both the fill level and the positions in the ring. The consumer waits, looks at
 * the front, and releases what it has used; a push that does not fit is refused whole and never
 * blocks for room.
 */
#include "capture/audio/sample_backlog.hpp"

#include <algorithm>

namespace lumivare::capture {

// At least one slot, because positions are taken modulo the size.
SampleBacklog::SampleBacklog(std::size_t capacity) : buffer_(std::max<std::size_t>(capacity, 1)) {}

std::size_t backlog_capacity(std::uint32_t rate) noexcept { return std::size_t{rate} * kBacklogSeconds; }

bool SampleBacklog::push(std::span<const std::int16_t> samples) {
  {
    std::lock_guard lock(mutex_);
    const std::size_t queued = static_cast<std::size_t>(pushed_ - released_);
    if (closed_ || samples.size() > buffer_.size() - queued) return false;
    const std::size_t at = static_cast<std::size_t>(pushed_ % buffer_.size());
    // With 10 slots and 8 samples pushed so far, 5 more start at slot 8: two fill slots 8 and 9,
    // three go to slots 0 to 2.
    const std::size_t first = std::min(samples.size(), buffer_.size() - at);
    std::copy_n(samples.begin(), first, buffer_.begin() + static_cast<std::ptrdiff_t>(at));
    std::copy(samples.begin() + static_cast<std::ptrdiff_t>(first), samples.end(), buffer_.begin());
    pushed_ += samples.size();
    high_water_ = std::max(high_water_, queued + samples.size());
  }
  queued_.notify_one();
  return true;
}

void SampleBacklog::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  queued_.notify_all();
}

SampleBacklog::Wait SampleBacklog::wait_for_samples(std::chrono::steady_clock::duration timeout) {
  std::unique_lock lock(mutex_);
  const bool woke = queued_.wait_for(lock, timeout, [&] { return pushed_ != released_ || closed_; });
  // Samples come before the closed state, so what was queued before closing is still read.
  if (pushed_ != released_) return Wait::samples;
  return woke ? Wait::closed : Wait::timeout;
}

std::span<const std::int16_t> SampleBacklog::front(std::size_t limit) {
  std::lock_guard lock(mutex_);
  const std::size_t queued = static_cast<std::size_t>(pushed_ - released_);
  const std::size_t at = static_cast<std::size_t>(released_ % buffer_.size());
  // The run stops at the end of the ring, so wrapped samples take a second call after a release.
  // The span is used without the lock; its slots are not overwritten until released.
  const std::size_t count = std::min({queued, buffer_.size() - at, limit});
  return std::span<const std::int16_t>(buffer_.data() + at, count);
}

void SampleBacklog::release(std::size_t count) {
  std::lock_guard lock(mutex_);
  released_ += std::min<std::uint64_t>(count, pushed_ - released_);
}

std::size_t SampleBacklog::high_water() {
  std::lock_guard lock(mutex_);
  return high_water_;
}

}  // namespace lumivare::capture
