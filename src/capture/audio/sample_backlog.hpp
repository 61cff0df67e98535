#pragma once
// The audio writer's own memory between the sample channel and the disk: a
// bounded queue of 16-bit mono samples, filled by the thread that drains
// the channel and emptied, in order, by the thread that writes audio.wav.
//
// The channel holds little more than a second of audio, and a busy disk
// (another program's large write, journal commits queued behind it) holds
// a pwrite or an fsync for seconds. The draining side therefore never
// touches the disk: it copies each chunk in here and goes straight back to
// the channel, so only a stall longer than this whole backlog loses audio.
//
// One mutex guards the counts; it is a leaf lock, held only for the counts
// and the copy of one chunk, never across disk work. The writing side
// reads the queued samples without it: the filling side only ever writes
// into the free part, and a queued part stays put until it is released.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace lumivare::capture {

// This much audio fits in a writer's backlog, whatever the rate: more than
// a minute, 5.86 MiB at 48 kHz.
inline constexpr std::uint32_t kBacklogSeconds = 64;

class SampleBacklog {
 public:
  // Room for `capacity` samples, all allocated here: the filling side
  // never allocates.
  explicit SampleBacklog(std::size_t capacity);
  SampleBacklog(const SampleBacklog&) = delete;
  SampleBacklog& operator=(const SampleBacklog&) = delete;

  // Filling side. Queues all of `samples`, or nothing when they do not fit
  // (false) or the backlog was closed.
  bool push(std::span<const std::int16_t> samples);
  // No more samples will come; the writing side still gets what is queued.
  void close();

  // Writing side. Waits at most `timeout` for queued samples; `closed` only
  // once the backlog is closed and empty.
  enum class Wait { samples, timeout, closed };
  Wait wait_for_samples(std::chrono::steady_clock::duration timeout);
  // The oldest queued samples that lie in one piece of memory, at most
  // `limit` of them (empty when nothing is queued). They stay valid until
  // `release`.
  std::span<const std::int16_t> front(std::size_t limit);
  // Frees the `count` oldest queued samples.
  void release(std::size_t count);

  std::size_t capacity() const noexcept { return buffer_.size(); }
  // The most samples ever queued at once.
  std::size_t high_water();

 private:
  std::vector<std::int16_t> buffer_;
  std::mutex mutex_;  // guards the counts and the closed flag below
  std::condition_variable queued_;
  std::uint64_t pushed_ = 0;    // samples ever queued
  std::uint64_t released_ = 0;  // samples ever released
  std::size_t high_water_ = 0;
  bool closed_ = false;
};

// A backlog of kBacklogSeconds of audio at `rate`.
std::size_t backlog_capacity(std::uint32_t rate) noexcept;

}  // namespace lumivare::capture
