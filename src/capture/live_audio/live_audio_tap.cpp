#include "capture/live_audio/live_audio_tap.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/errors.hpp"
#include "base/saturating.hpp"

namespace lumivare::capture {
namespace {

// Lost audio: the flag goes up before the sender, so a receiver that sees
// the channel closed also sees the flag.
void detach_overflowed(LiveAudioTap& tap) {
  if (tap.sender) tap.sender->mark_overflowed();
  tap.sender.reset();
  tap.buffer.clear();
}

}  // namespace

bool is_supported_live_rate(std::uint32_t rate) noexcept {
  switch (rate) {
    case 8000:
    case 16000:
    case 22050:
    case 24000:
    case 44100:
    case 48000:
      return true;
    default:
      return false;
  }
}

LiveAudioTap new_live_audio_tap(std::uint32_t rate, std::uint64_t start_frame, std::optional<LiveAudioSender> sender) {
  LiveAudioTap tap;
  tap.rate = rate;
  tap.expected_frame = start_frame;
  tap.chunk_start = start_frame;
  if (sender && is_supported_live_rate(rate) && sender->capacity() <= kLiveAudioChannelCapacity) {
    tap.sender = std::move(sender);
    tap.chunk_samples = rate / 5;
    tap.buffer.reserve(tap.chunk_samples);
  }
  // Otherwise a given sender goes here, with the tap's arguments.
  return tap;
}

void feed_live_audio_tap(LiveAudioTap& tap, std::uint64_t frames_before, std::span<const std::int16_t> samples) {
  if (!tap.sender || samples.empty()) return;
  if (frames_before != tap.expected_frame) {
    detach_overflowed(tap);
    return;
  }
  tap.expected_frame = saturating_add(frames_before, samples.size());
  while (!samples.empty() && tap.sender) {
    const std::size_t room = tap.chunk_samples - tap.buffer.size();
    const std::size_t take = std::min(room, samples.size());
    tap.buffer.insert(tap.buffer.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(take));
    samples = samples.subspan(take);
    if (tap.buffer.size() == tap.chunk_samples) push_live_audio_chunk(tap);
  }
}

void push_live_audio_chunk(LiveAudioTap& tap) {
  if (!tap.sender || tap.buffer.empty()) return;
  LiveAudioChunk chunk;
  chunk.samples = std::exchange(tap.buffer, {});
  tap.buffer.reserve(tap.chunk_samples);
  chunk.startMs = saturating_mul(tap.chunk_start, 1000) / tap.rate;
  tap.chunk_start = saturating_add(tap.chunk_start, chunk.samples.size());
  switch (tap.sender->offer(std::move(chunk))) {
    case LiveOffer::queued:
      return;
    case LiveOffer::closed:
      tap.sender.reset();
      return;
    case LiveOffer::full:
      detach_overflowed(tap);
      return;
  }
}

void drop_live_audio_tap(LiveAudioTap& tap) {
  push_live_audio_chunk(tap);
  tap.sender.reset();
  tap.buffer = {};
}

void restart_live_audio_tap(LiveAudioTap& tap, LiveTapSlot& slot, std::uint64_t& seen_generation, std::uint32_t rate,
                            std::uint64_t frames_written) {
  std::optional<LiveAudioSender> taken;
  {
    auto state = slot.state.lock();
    if (!state) return;  // a poisoned slot keeps the current tap
    if ((*state)->generation == seen_generation) return;
    seen_generation = (*state)->generation;
    taken = std::exchange((*state)->sender, std::nullopt);
  }
  LiveAudioTap replacement = new_live_audio_tap(rate, frames_written, std::move(taken));
  drop_live_audio_tap(tap);
  tap = std::move(replacement);
}

namespace {

// Exchanges the slot's sender for `sender` and counts the generation up;
// false (with `sender` untouched) when the slot is poisoned or the
// generation is at its largest value, where counting on would wrap and a
// writer could miss the change.
bool exchange_slot_sender(LiveTapSlot& slot, std::optional<LiveAudioSender>& sender) {
  std::optional<LiveAudioSender> replaced;
  {
    auto state = slot.state.lock();
    if (!state) return false;
    if ((*state)->generation == std::numeric_limits<std::uint64_t>::max()) return false;
    replaced = std::exchange((*state)->sender, std::move(sender));
    ++(*state)->generation;
  }
  // `replaced` is released here, outside the slot's lock.
  return true;
}

}  // namespace

Result<void> place_live_audio_sender(LiveTapSlot& slot, std::optional<LiveAudioSender> sender) {
  if (!exchange_slot_sender(slot, sender)) return fail(errors::native_state_unavailable);
  return {};
}

Result<void> swap_live_session(LiveTapSlot& slot, LiveAudioSender sender) {
  std::optional<LiveAudioSender> offered(std::move(sender));
  // A refused sender is released on the way out, so its receiver sees the
  // channel closed.
  if (!exchange_slot_sender(slot, offered)) return fail(live_transcript_not_restarted);
  return {};
}

}  // namespace lumivare::capture
