/*
 * Passes audio chunks from one sender to one receiver through a bounded queue in a shared state.
 * Either half can close the queue: after the sender's release the receiver still gets what is
 * queued, while the receiver's close throws it away. A half without a state acts as closed.
 */
#include "capture/live_audio/live_audio_channel.hpp"

#include <utility>

#include "capture/live_audio/live_audio_receiver.hpp"

namespace lumivare::capture {

LiveAudioSender::LiveAudioSender(std::shared_ptr<LiveAudioChannelState> state) noexcept : state_(std::move(state)) {}

LiveAudioSender::~LiveAudioSender() { release(); }

LiveAudioSender& LiveAudioSender::operator=(LiveAudioSender&& other) noexcept {
  if (this != &other) {
    // The old channel is closed first; otherwise its receiver would wait for a sender that no
    // longer exists.
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

LiveOffer LiveAudioSender::offer(LiveAudioChunk&& chunk) {
  if (!state_) return LiveOffer::closed;
  switch (state_->queue.try_send(std::move(chunk))) {
    case runtime::TrySend::sent:
      return LiveOffer::queued;
    case runtime::TrySend::full:
      return LiveOffer::full;
    case runtime::TrySend::closed:
      break;
  }
  return LiveOffer::closed;
}

void LiveAudioSender::mark_overflowed() noexcept {
  if (state_) state_->overflowed.store(true, std::memory_order_release);
}

std::size_t LiveAudioSender::capacity() const noexcept { return state_ ? state_->queue.capacity() : 0; }

void LiveAudioSender::release() noexcept {
  // Closing keeps the queued chunks for the receiver; it sees the channel
  // closed once it has taken them.
  if (auto state = std::exchange(state_, nullptr)) state->queue.close();
}

runtime::Task<std::optional<LiveAudioChunk>> LiveAudioReceiver::receive() {
  // A local reference keeps the queue alive during the wait, even if the receiver is closed
  // meanwhile.
  auto state = state_;
  if (!state) co_return std::nullopt;
  co_return co_await state->queue.receive();
}

LiveTryReceive LiveAudioReceiver::try_receive() {
  if (!state_) return {std::nullopt, true};
  LiveTryReceive got{state_->queue.try_receive(), false};
  // The size is checked too, because a chunk may arrive, and the queue close, just after the
  // failed take. That chunk then comes with the next call.
  if (!got.chunk) got.closed = state_->queue.is_closed() && state_->queue.size() == 0;
  return got;
}

bool LiveAudioReceiver::overflowed() const noexcept {
  return state_ && state_->overflowed.load(std::memory_order_acquire);
}

void LiveAudioReceiver::close_live_audio_receiver() noexcept {
  auto state = std::exchange(state_, nullptr);
  if (!state) return;
  // Closed before draining, so no new chunk can slip in behind the loop.
  state->queue.close();
  while (state->queue.try_receive()) {
  }
}

std::pair<LiveAudioSender, LiveAudioReceiver> new_live_audio_channel() {
  auto state = std::make_shared<LiveAudioChannelState>(kLiveAudioChannelCapacity);
  return {LiveAudioSender(state), LiveAudioReceiver(state)};
}

}  // namespace lumivare::capture
