#pragma once
// The audio writer's taker: a thread that drains the sample channel into
// the writer's backlog as fast as chunks arrive and feeds the live tap,
// while the writer thread does the disk work at the disk's pace. It never
// touches a file or a lock of the store, so a slow disk cannot keep the
// channel full; the recording stops for falling behind (reason 2) only
// when the backlog itself is full.
//
// It also applies the frame limit, since it is the first to see where the
// recording's time line ends: samples past the limit are never taken.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

#include "base/command_error.hpp"
#include "capture/audio/sample_backlog.hpp"
#include "capture/audio/sample_ring.hpp"
#include "capture/live_audio/live_audio_tap.hpp"
#include "capture/store/writer_handle.hpp"

namespace lumivare::capture {

// What the taker measured, for the benchmark.
struct TakerFigures {
  std::size_t ringHighWater = 0;            // most chunks queued in the channel at once
  std::chrono::nanoseconds longestAway{0};  // longest stretch between two waits on the channel
};

struct TakerSetup {
  SampleReceiver receiver;
  std::shared_ptr<SampleBacklog> backlog;
  std::shared_ptr<WriterStatus> status;
  std::shared_ptr<LiveTapSlot> liveSlot;
  LiveAudioTap tap;
  std::uint32_t rate = 0;
  std::uint64_t frames = 0;  // already in audio.wav when the recording (re)started
  std::chrono::steady_clock::duration receiveTimeout{};
};

class SampleTaker {
 public:
  // Starts the thread; microphone_unavailable when none can be made.
  static Result<std::unique_ptr<SampleTaker>> start(TakerSetup setup);
  // Quits unless `finish` or `quit` ran.
  ~SampleTaker();
  SampleTaker(const SampleTaker&) = delete;
  SampleTaker& operator=(const SampleTaker&) = delete;

  // After the stream was released (no chunk comes any more): takes what the
  // channel still holds, closes the backlog and ends the thread.
  void finish();
  // Ends the thread at once; what the channel still holds is left there.
  void quit();

  // When the last chunk arrived; the start when none has yet.
  std::chrono::steady_clock::time_point last_chunk() const noexcept;
  // Read after `finish` or `quit`.
  const TakerFigures& figures() const noexcept { return figures_; }

 private:
  explicit SampleTaker(TakerSetup setup);
  void run() noexcept;
  void take_front(SampleRing& ring);
  void stop_thread(bool drain);

  TakerSetup setup_;
  std::uint64_t taken_ = 0;  // frames of the recording's time line taken so far
  std::uint64_t seen_generation_ = 0;
  bool lost_ = false;  // a chunk did not fit: nothing after it may follow in the file
  std::atomic<std::chrono::steady_clock::rep> last_chunk_;
  std::atomic<bool> draining_{false};
  std::atomic<bool> quitting_{false};
  TakerFigures figures_;
  std::thread thread_;
};

}  // namespace lumivare::capture
