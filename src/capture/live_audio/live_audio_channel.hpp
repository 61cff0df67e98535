#pragma once
// The live-audio channel's sending half and the chunk it carries: 200 ms of
// a recording's 16-bit mono samples on their way from the audio writer to
// the live-transcript session. The sender never waits: an offer is queued,
// or refused because the queue is full or the receiver has gone.
//
// This header carries no run-time (Asio) types, so the audio writer can use
// the sender without them; the receiving half is in live_audio_receiver.hpp.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace lumivare::capture {

// The queue holds 5 s of audio at 200 ms a chunk.
inline constexpr std::size_t kLiveAudioChannelCapacity = 25;

struct LiveAudioChunk {
  // Exactly the samples written to audio.wav, in order.
  std::vector<std::int16_t> samples;
  // The first sample's place on the recording's time line.
  std::uint64_t startMs = 0;
};

// The queue and the flag both halves share (defined with the receiver).
struct LiveAudioChannelState;

enum class LiveOffer { queued, full, closed };

// The one sending half. Releasing it (destruction, or `release`) lets the
// receiver drain the queue and then see the channel closed.
class LiveAudioSender {
 public:
  explicit LiveAudioSender(std::shared_ptr<LiveAudioChannelState> state) noexcept;
  ~LiveAudioSender();
  LiveAudioSender(LiveAudioSender&& other) noexcept = default;
  LiveAudioSender& operator=(LiveAudioSender&& other) noexcept;
  LiveAudioSender(const LiveAudioSender&) = delete;
  LiveAudioSender& operator=(const LiveAudioSender&) = delete;

  // Queues the chunk without waiting; moves from it only when queued.
  LiveOffer offer(LiveAudioChunk&& chunk);
  // Records that audio was lost. Call it before releasing the sender, so a
  // receiver that sees the channel closed also sees the flag.
  void mark_overflowed() noexcept;
  std::size_t capacity() const noexcept;
  void release() noexcept;

 private:
  std::shared_ptr<LiveAudioChannelState> state_;
};

}  // namespace lumivare::capture
