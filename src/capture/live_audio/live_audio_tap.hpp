#pragma once
// The audio writer's side of the live transcript: the tap that cuts the
// samples written to audio.wav into 200 ms chunks stamped with their place
// on the recording's time line, and the slot through which a (new) sending
// half reaches a writer that is already running.
//
// The tap belongs to the writer thread alone and never waits: a full or
// closed channel, or a gap in the audio, detaches the tap for good and
// costs the live transcript its audio, never the recording.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/command_error.hpp"
#include "base/guarded.hpp"
#include "capture/live_audio/live_audio_channel.hpp"

namespace lumivare::capture {

// The rates the live transcript accepts: 8000, 16000, 22050, 24000, 44100
// and 48000 Hz.
bool is_supported_live_rate(std::uint32_t rate) noexcept;

struct LiveAudioTap {
  // The pending part of the current chunk.
  std::vector<std::int16_t> buffer;
  // None: the tap is inactive and ignores everything.
  std::optional<LiveAudioSender> sender;
  std::uint32_t chunk_samples = 0;   // rate / 5
  std::uint64_t expected_frame = 0;  // where the next block must begin
  std::uint64_t chunk_start = 0;     // sample index of the pending chunk's first sample
  std::uint32_t rate = 0;
};

struct LiveTapSlotState {
  std::uint64_t generation = 1;
  std::optional<LiveAudioSender> sender;
};

// Shared between the command side and one writer thread. The writer only
// takes the sender out; a command places a new one and counts the
// generation up. A poisoned lock keeps the writer's current tap.
struct LiveTapSlot {
  explicit LiveTapSlot(std::optional<LiveAudioSender> sender) : state(LiveTapSlotState{1, std::move(sender)}) {}
  Guarded<LiveTapSlotState> state;  // guards the generation and the waiting sender; a leaf lock
};

// A tap at `rate` whose first block begins at `start_frame`. Without a
// sender, at a rate the live transcript does not take, or on a channel
// larger than 25 chunks the tap is inactive (a given sender is released,
// `overflowed` untouched).
LiveAudioTap new_live_audio_tap(std::uint32_t rate, std::uint64_t start_frame, std::optional<LiveAudioSender> sender);

// After each block written to audio.wav: the frames the recording had
// before it, and exactly the samples written.
void feed_live_audio_tap(LiveAudioTap& tap, std::uint64_t frames_before, std::span<const std::int16_t> samples);

// Offers the pending chunk, whatever its length.
void push_live_audio_chunk(LiveAudioTap& tap);

// Offers the pending partial chunk, releases the sender, frees the buffer.
void drop_live_audio_tap(LiveAudioTap& tap);

// Before each block: when the slot's generation moved past
// `seen_generation`, the tap is replaced by one built from the slot's
// sender (an inactive one when the slot holds none) starting at
// `frames_written`, and the old tap is finished.
void restart_live_audio_tap(LiveAudioTap& tap, LiveTapSlot& slot, std::uint64_t& seen_generation, std::uint32_t rate,
                            std::uint64_t frames_written);

// Puts a new sender in the slot (releasing one the writer has not taken)
// and counts the generation up. A poisoned slot, or one whose generation
// can count no further, is native_state_unavailable.
Result<void> place_live_audio_sender(LiveTapSlot& slot, std::optional<LiveAudioSender> sender);

inline constexpr ErrorText live_transcript_not_restarted{
    "live_transcript_unavailable", "Live transcript could not be restarted. Your local recording is continuing."};

// Hands a running writer the sender of a new live session, as
// place_live_audio_sender does; the writer starts feeding it from its
// current position before its next block. A poisoned slot or an exhausted
// generation drops the sender and is live_transcript_not_restarted; the
// writer's tap is then left as it was.
Result<void> swap_live_session(LiveTapSlot& slot, LiveAudioSender sender);

}  // namespace lumivare::capture
