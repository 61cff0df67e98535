/*
 * Runs the thread that moves chunks from the channel to the backlog and the live tap. Each turn
 * waits for a chunk, cuts it at the frame limit, queues it and frees its slot. Other threads steer
 * it through two atomic flags, and the counts of frames taken belong to the running thread alone.
 * On leaving the loop it closes the backlog, whichever flag ended it.
 */
#include "capture/audio/sample_taker.hpp"

#include <pthread.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "capture/audio/audio_writer.hpp"

namespace lumivare::capture {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

SampleTaker::SampleTaker(TakerSetup setup)
    : setup_(std::move(setup)), taken_(setup_.frames), last_chunk_(Clock::now().time_since_epoch().count()) {}

Result<std::unique_ptr<SampleTaker>> SampleTaker::start(TakerSetup setup) {
  std::unique_ptr<SampleTaker> taker(new SampleTaker(std::move(setup)));
  try {
    // The raw pointer stays valid because the taker lives on the heap and its destructor joins the
    // thread.
    taker->thread_ = std::thread([raw = taker.get()] { raw->run(); });
  } catch (const std::system_error&) {
    return fail(microphone_unavailable);
  }
  return taker;
}

SampleTaker::~SampleTaker() { quit(); }

void SampleTaker::finish() { stop_thread(true); }

void SampleTaker::quit() { stop_thread(false); }

// The first call decides between draining and quitting. Later ones find the thread joined and do
// nothing, so the destructor may follow finish.
void SampleTaker::stop_thread(bool drain) {
  if (!thread_.joinable()) return;
  if (drain) {
    draining_.store(true, std::memory_order_release);
  } else {
    quitting_.store(true, std::memory_order_release);
  }
  thread_.join();
}

Clock::time_point SampleTaker::last_chunk() const noexcept {
  return Clock::time_point(Clock::duration(last_chunk_.load(std::memory_order_acquire)));
}

void SampleTaker::run() noexcept {
  (void)::pthread_setname_np(::pthread_self(), "lumivare-taker");
  SampleRing& ring = setup_.receiver.ring();
  auto back = Clock::now();
  while (!quitting_.load(std::memory_order_acquire)) {
    // Read before the wait: once the stream is gone, a wait that finds
    // nothing means the channel is empty for good.
    const bool draining = draining_.load(std::memory_order_acquire);
    restart_live_audio_tap(setup_.tap, *setup_.liveSlot, seen_generation_, setup_.rate, taken_);
    figures_.longestAway = std::max(figures_.longestAway, std::chrono::nanoseconds(Clock::now() - back));
    const SampleRing::Wait got = draining ? ring.poll_chunk() : ring.wait_for_chunk(setup_.receiveTimeout);
    back = Clock::now();
    if (got == SampleRing::Wait::chunk) {
      take_front(ring);
      last_chunk_.store(back.time_since_epoch().count(), std::memory_order_release);
      continue;
    }
    // A timeout ends the loop only while draining; otherwise it just leads to another turn.
    if (got == SampleRing::Wait::closed || draining) break;
  }
  figures_.ringHighWater = ring.high_water();
  setup_.backlog->close();
  drop_live_audio_tap(setup_.tap);
}

// Example with a limit of 1000 frames: 900 taken and a chunk of 200 leave 100 remaining, so the
// first 100 are kept and the recording is told to stop.
void SampleTaker::take_front(SampleRing& ring) {
  const SampleChunk& chunk = ring.front();
  const std::span<const std::int16_t> samples(chunk.samples.data(), static_cast<std::size_t>(chunk.count));
  const std::uint64_t before = taken_;
  const std::uint64_t limit = wav_frame_limit(setup_.rate);
  const std::uint64_t remaining = before >= limit ? 0 : limit - before;
  const std::uint64_t n = std::min<std::uint64_t>(remaining, samples.size());
  const auto kept = samples.first(static_cast<std::size_t>(n));
  if (n > 0 && !lost_) {
    if (setup_.backlog->push(kept)) {
      // Counted only once queued, so taken_ matches what the backlog accepted. After a refusal
      // lost_ stays set: later chunks are dropped, but their slots are still released.
      taken_ += n;
      feed_live_audio_tap(setup_.tap, before, kept);
    } else {
      // The disk has been away for longer than the backlog holds.
      lost_ = true;
      setup_.status->set_stop_reason(stop_reason::overrun);
    }
  }
  ring.release();
  // The second test catches a chunk that ends exactly at the limit, with nothing cut off.
  if (samples.size() > remaining || before + n >= limit) setup_.status->set_stop_reason(stop_reason::limit_reached);
}

}  // namespace lumivare::capture
