/*
 * Passes chunks from one producer to one consumer without locks. The producer claims a slot, fills
 * it and commits it; the consumer waits for a token, reads the front slot and releases it. The two
 * running counts decide which slots belong to whom, and the semaphore only wakes the consumer.
 */
#include "capture/audio/sample_ring.hpp"

#include <cerrno>
#include <ctime>

namespace lumivare::capture {

SampleRing::SampleRing() { ::sem_init(&tokens_, 0, 0); }

SampleRing::~SampleRing() { ::sem_destroy(&tokens_); }

SampleChunk* SampleRing::claim() noexcept {
  if (consumer_closed_.load(std::memory_order_acquire)) return nullptr;
  const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
  // Pairs with the store in release: once the new head is seen, the consumer has finished reading
  // the slot that is handed out again.
  const std::uint64_t head = head_.load(std::memory_order_acquire);
  if (tail - head >= kSampleRingSlots) return nullptr;
  // The counts keep growing and only the index wraps: tail 33 means slot 1.
  return &slots_[tail % kSampleRingSlots];
}

void SampleRing::commit() noexcept {
  const std::uint64_t tail = tail_.load(std::memory_order_relaxed) + 1;
  // Publishes the samples and count written into the slot; it must come before the token, or a
  // woken consumer could find no chunk.
  tail_.store(tail, std::memory_order_release);
  const std::size_t queued = static_cast<std::size_t>(tail - head_.load(std::memory_order_acquire));
  if (queued > high_water_.load(std::memory_order_relaxed)) high_water_.store(queued, std::memory_order_relaxed);
  ::sem_post(&tokens_);
}

void SampleRing::close_producer() noexcept {
  producer_closed_.store(true, std::memory_order_release);
  ::sem_post(&tokens_);
}

void SampleRing::close_consumer() noexcept { consumer_closed_.store(true, std::memory_order_release); }

// A token is either a committed chunk's or the close's: with no chunk left
// it was the close's, which goes back so every later wait sees it too.
SampleRing::Wait SampleRing::after_token() noexcept {
  if (head_.load(std::memory_order_relaxed) < tail_.load(std::memory_order_acquire)) return Wait::chunk;
  ::sem_post(&tokens_);
  return Wait::closed;
}

SampleRing::Wait SampleRing::wait_for_chunk(std::chrono::steady_clock::duration timeout) noexcept {
  // An absolute deadline, so a retry after a signal does not lengthen the wait.
  timespec deadline{};
  ::clock_gettime(CLOCK_MONOTONIC, &deadline);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count();
  deadline.tv_sec += static_cast<time_t>(nanos / 1'000'000'000);
  deadline.tv_nsec += static_cast<long>(nanos % 1'000'000'000);
  // Carries into the seconds: 0.7 s plus a 1.5 s timeout gives 1 s and 1200000000 ns, which
  // becomes 2 s and 200000000 ns.
  if (deadline.tv_nsec >= 1'000'000'000) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1'000'000'000;
  }
  for (;;) {
    if (::sem_clockwait(&tokens_, CLOCK_MONOTONIC, &deadline) == 0) return after_token();
    if (errno == ETIMEDOUT) return Wait::timeout;
    if (errno != EINTR) return Wait::timeout;
  }
}

SampleRing::Wait SampleRing::poll_chunk() noexcept {
  for (;;) {
    if (::sem_trywait(&tokens_) == 0) return after_token();
    if (errno != EINTR) return Wait::timeout;
  }
}

// Meaningful only after a wait answered `chunk`; each such answer allows one release.
const SampleChunk& SampleRing::front() const noexcept {
  return slots_[head_.load(std::memory_order_relaxed) % kSampleRingSlots];
}

void SampleRing::release() noexcept {
  head_.store(head_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

SampleChannel new_sample_channel() {
  auto ring = std::make_shared<SampleRing>();
  return SampleChannel{SampleSender(ring), SampleReceiver(ring)};
}

}  // namespace lumivare::capture
