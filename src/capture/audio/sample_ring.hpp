#pragma once
// The sample channel between an input stream's data callback (the only
// producer) and the audio writer (the only consumer): 32 fixed slots of
// 2048 16-bit mono samples, filled in place. The producer never allocates,
// locks or waits: it claims a free slot or is refused. The consumer waits
// for a slot on a POSIX semaphore with a monotonic-clock deadline.
//
// Each side holds its end; releasing the producer's end closes the channel
// for the consumer once the slots are drained, releasing the consumer's end
// refuses the producer.

#include <semaphore.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace lumivare::capture {

inline constexpr std::size_t kSampleChunkFrames = 2048;
inline constexpr std::size_t kSampleRingSlots = 32;

struct SampleChunk {
  std::array<std::int16_t, kSampleChunkFrames> samples;
  std::uint64_t count = 0;  // leading valid samples, 1 to 2048
};

class SampleRing {
 public:
  SampleRing();
  ~SampleRing();
  SampleRing(const SampleRing&) = delete;
  SampleRing& operator=(const SampleRing&) = delete;

  // Producer side. The free slot to fill, or nullptr when all 32 are queued
  // or the consumer has gone. The slot is queued by `commit`.
  SampleChunk* claim() noexcept;
  void commit() noexcept;
  void close_producer() noexcept;

  // Consumer side. The oldest queued chunk; stays valid until `release`.
  enum class Wait { chunk, timeout, closed };
  Wait wait_for_chunk(std::chrono::steady_clock::duration timeout) noexcept;
  // Without waiting: chunk, timeout (nothing queued now) or closed.
  Wait poll_chunk() noexcept;
  const SampleChunk& front() const noexcept;
  void release() noexcept;
  void close_consumer() noexcept;

  // The most slots ever queued at once (for the benchmark).
  std::size_t high_water() const noexcept { return high_water_.load(std::memory_order_relaxed); }

 private:
  Wait after_token() noexcept;

  std::array<SampleChunk, kSampleRingSlots> slots_{};
  // Produced and consumed chunk counts; the difference is the queue length.
  alignas(64) std::atomic<std::uint64_t> tail_{0};
  alignas(64) std::atomic<std::uint64_t> head_{0};
  std::atomic<bool> producer_closed_{false};
  std::atomic<bool> consumer_closed_{false};
  std::atomic<std::size_t> high_water_{0};
  // One token per committed chunk, and one more when the producer closes.
  sem_t tokens_;
};

// The producer's end: closes the ring for the consumer when it goes.
class SampleSender {
 public:
  explicit SampleSender(std::shared_ptr<SampleRing> ring) noexcept : ring_(std::move(ring)) {}
  ~SampleSender() {
    if (ring_) ring_->close_producer();
  }
  SampleSender(SampleSender&&) noexcept = default;
  SampleSender& operator=(SampleSender&&) = delete;
  SampleSender(const SampleSender&) = delete;
  SampleSender& operator=(const SampleSender&) = delete;

  SampleRing& ring() const noexcept { return *ring_; }

 private:
  std::shared_ptr<SampleRing> ring_;
};

// The consumer's end: refuses the producer when it goes.
class SampleReceiver {
 public:
  explicit SampleReceiver(std::shared_ptr<SampleRing> ring) noexcept : ring_(std::move(ring)) {}
  ~SampleReceiver() {
    if (ring_) ring_->close_consumer();
  }
  SampleReceiver(SampleReceiver&&) noexcept = default;
  SampleReceiver& operator=(SampleReceiver&&) = delete;
  SampleReceiver(const SampleReceiver&) = delete;
  SampleReceiver& operator=(const SampleReceiver&) = delete;

  SampleRing& ring() const noexcept { return *ring_; }

 private:
  std::shared_ptr<SampleRing> ring_;
};

struct SampleChannel {
  SampleSender sender;
  SampleReceiver receiver;
};
SampleChannel new_sample_channel();

}  // namespace lumivare::capture
