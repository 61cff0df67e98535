#pragma once
// The live-audio channel's receiving half, for the live-transcript session
// task, and the constructor of the channel's two halves.

#include <memory>
#include <optional>
#include <utility>

#include "capture/live_audio/live_audio_channel.hpp"
#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"

namespace lumivare::capture {

struct LiveAudioChannelState {
  explicit LiveAudioChannelState(std::size_t capacity) : queue(capacity) {}
  runtime::BoundedChannel<LiveAudioChunk> queue;
  // Set once by the tap when it lost audio; never reset.
  std::atomic<bool> overflowed{false};
};

// What a receive without waiting finds.
struct LiveTryReceive {
  std::optional<LiveAudioChunk> chunk;
  // True when no chunk is left and the sender has gone.
  bool closed = false;
};

class LiveAudioReceiver {
 public:
  explicit LiveAudioReceiver(std::shared_ptr<LiveAudioChannelState> state) noexcept : state_(std::move(state)) {}
  ~LiveAudioReceiver() { close_live_audio_receiver(); }
  LiveAudioReceiver(LiveAudioReceiver&& other) noexcept = default;
  LiveAudioReceiver& operator=(LiveAudioReceiver&&) = delete;
  LiveAudioReceiver(const LiveAudioReceiver&) = delete;
  LiveAudioReceiver& operator=(const LiveAudioReceiver&) = delete;

  // The next chunk; nothing once the sender has gone and the queue is empty.
  runtime::Task<std::optional<LiveAudioChunk>> receive();
  LiveTryReceive try_receive();
  bool overflowed() const noexcept;

  // Refuses the sender's later offers ("closed"), frees every queued chunk
  // and lets go of the channel. Idempotent.
  void close_live_audio_receiver() noexcept;

 private:
  std::shared_ptr<LiveAudioChannelState> state_;
};

// A channel of exactly 25 chunks with `overflowed` false.
std::pair<LiveAudioSender, LiveAudioReceiver> new_live_audio_channel();

}  // namespace lumivare::capture
