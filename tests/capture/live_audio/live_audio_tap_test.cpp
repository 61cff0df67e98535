// The live-audio tap and channel, against a real receiving half.

#include "capture/live_audio/live_audio_tap.hpp"

#include <gtest/gtest.h>

#include <limits>

#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "capture/live_audio/live_audio_receiver.hpp"
#include "support/run_task.hpp"

namespace lumivare::capture {
namespace {

std::vector<std::int16_t> ramp(std::size_t count, std::int16_t first = 0) {
  std::vector<std::int16_t> samples(count);
  std::iota(samples.begin(), samples.end(), first);
  return samples;
}

// Everything queued now, and whether the channel is closed after it.
struct Drained {
  std::vector<LiveAudioChunk> chunks;
  bool closed = false;
};

Drained drain(LiveAudioReceiver& receiver) {
  Drained out;
  for (;;) {
    LiveTryReceive got = receiver.try_receive();
    if (!got.chunk) {
      out.closed = got.closed;
      return out;
    }
    out.chunks.push_back(std::move(*got.chunk));
  }
}

std::vector<std::uint64_t> starts(const Drained& drained) {
  std::vector<std::uint64_t> out;
  out.reserve(drained.chunks.size());
  for (const LiveAudioChunk& chunk : drained.chunks) out.push_back(chunk.startMs);
  return out;
}

TEST(LiveAudioChannel, HasExactlyTwentyFiveChunksAndClosesForTheReceiverWhenTheSenderGoes) {
  auto [sender, receiver] = new_live_audio_channel();
  EXPECT_EQ(sender.capacity(), 25U);
  for (int i = 0; i < 25; ++i) EXPECT_EQ(sender.offer(LiveAudioChunk{{1}, 0}), LiveOffer::queued);
  EXPECT_EQ(sender.offer(LiveAudioChunk{{1}, 0}), LiveOffer::full);
  sender.release();
  // The queued chunks are still received, then the end.
  int received = 0;
  while (testing::run_task(receiver.receive())) ++received;
  EXPECT_EQ(received, 25);
  EXPECT_FALSE(receiver.overflowed());
}

TEST(LiveAudioChannel, AWaitingReceiverIsWokenByAnOffer) {
  auto [sender, receiver] = new_live_audio_channel();
  auto pending = testing::start_task(receiver.receive());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(sender.offer(LiveAudioChunk{{7, 8}, 400}), LiveOffer::queued);
  std::optional<LiveAudioChunk> chunk = testing::get_task_result(pending);
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->samples, (std::vector<std::int16_t>{7, 8}));
  EXPECT_EQ(chunk->startMs, 400U);
}

TEST(LiveAudioTap, CutsTheTimeLineIntoChunksOfAFifthOfASecond) {
  struct Case {
    std::string name;
    std::uint32_t rate;
    std::uint64_t start_frame;
    std::vector<std::size_t> blocks;  // sizes fed one after another
    std::vector<std::uint64_t> expected_starts;
    std::size_t expected_pending;
  };
  const std::vector<Case> cases = {
      {"44.1 kHz, k-th chunk at k x 200 ms", 44'100, 0, {8820 * 3 + 5}, {0, 200, 400}, 5},
      {"a block completes one chunk and leaves the rest pending", 16'000, 0, {2200, 2048}, {0}, 1048},
      {"a tap made after 123,456 frames", 16'000, 123'456, {3200}, {7716}, 0},
      {"blocks smaller than a chunk add up", 8'000, 0, {500, 500, 600}, {0}, 0},
  };
  for (const Case& c : cases) {
    auto [sender, receiver] = new_live_audio_channel();
    LiveAudioTap tap = new_live_audio_tap(c.rate, c.start_frame, std::move(sender));
    std::uint64_t frames = c.start_frame;
    for (const std::size_t block : c.blocks) {
      const auto samples = ramp(block);
      feed_live_audio_tap(tap, frames, samples);
      frames += block;
    }
    const Drained drained = drain(receiver);
    EXPECT_EQ(starts(drained), c.expected_starts) << c.name;
    for (const LiveAudioChunk& chunk : drained.chunks) EXPECT_EQ(chunk.samples.size(), c.rate / 5) << c.name;
    EXPECT_EQ(tap.buffer.size(), c.expected_pending) << c.name;
    EXPECT_FALSE(drained.closed) << c.name;
  }
}

TEST(LiveAudioTap, ChunksCarryExactlyTheWrittenSamplesInOrder) {
  auto [sender, receiver] = new_live_audio_channel();
  LiveAudioTap tap = new_live_audio_tap(8'000, 0, std::move(sender));
  const auto samples = ramp(2000, -1000);
  feed_live_audio_tap(tap, 0, std::span(samples).first(1234));
  feed_live_audio_tap(tap, 1234, std::span(samples).subspan(1234));
  drop_live_audio_tap(tap);
  const Drained drained = drain(receiver);
  std::vector<std::int16_t> joined;
  for (const LiveAudioChunk& chunk : drained.chunks)
    joined.insert(joined.end(), chunk.samples.begin(), chunk.samples.end());
  EXPECT_EQ(joined, samples);
  EXPECT_EQ(starts(drained), (std::vector<std::uint64_t>{0, 200}));
  EXPECT_TRUE(drained.closed);
}

// What becomes of the tap and the channel in each of the tap's edge cases.
TEST(LiveAudioTap, EdgeCases) {
  struct Outcome {
    std::size_t chunks;
    std::size_t last_chunk_samples;
    bool overflowed;
    bool closed;
    bool active;
  };
  struct Case {
    std::string name;
    std::uint32_t rate;
    std::function<void(LiveAudioTap&, LiveAudioReceiver&)> act;
    Outcome expected;
  };
  const auto feed = [](LiveAudioTap& tap, std::uint64_t before, std::size_t count) {
    const auto samples = ramp(count);
    feed_live_audio_tap(tap, before, samples);
  };
  const std::vector<Case> cases = {
      {"the 26th chunk is refused and nothing later is sent",
       8'000,
       [&](LiveAudioTap& tap, LiveAudioReceiver&) {
         feed(tap, 0, std::size_t{1600} * 26);
         feed(tap, std::uint64_t{1600} * 26, std::size_t{1600} * 2);
       },
       {25, 1600, true, true, false}},
      {"a block that does not follow on detaches the tap",
       8'000,
       [&](LiveAudioTap& tap, LiveAudioReceiver&) {
         feed(tap, 0, 1600);
         feed(tap, 1601, 1600);
       },
       {1, 1600, true, true, false}},
      {"finishing with 300 pending sends them",
       8'000,
       [&](LiveAudioTap& tap, LiveAudioReceiver&) {
         feed(tap, 0, 1900);
         drop_live_audio_tap(tap);
       },
       {2, 300, false, true, false}},
      {"finishing with nothing pending sends nothing more",
       8'000,
       [&](LiveAudioTap& tap, LiveAudioReceiver&) {
         feed(tap, 0, 1600);
         drop_live_audio_tap(tap);
       },
       {1, 1600, false, true, false}},
      {"32 kHz gives an inactive tap and lets the sender go",
       32'000,
       [&](LiveAudioTap& tap, LiveAudioReceiver&) { feed(tap, 0, 6400); },
       {0, 0, false, true, false}},
      {"a released receiver detaches the tap without overflow",
       8'000,
       [&](LiveAudioTap& tap, LiveAudioReceiver& receiver) {
         feed(tap, 0, std::size_t{1600} * 10);
         receiver.close_live_audio_receiver();
         feed(tap, std::uint64_t{1600} * 10, 1600);
       },
       {0, 0, false, true, false}},
      {"an empty block changes nothing",
       8'000,
       [&](LiveAudioTap& tap, LiveAudioReceiver&) { feed(tap, 5, 0); },
       {0, 0, false, false, true}},
  };
  for (const Case& c : cases) {
    auto [sender, receiver] = new_live_audio_channel();
    LiveAudioTap tap = new_live_audio_tap(c.rate, 0, std::move(sender));
    c.act(tap, receiver);
    const bool overflowed = receiver.overflowed();
    const Drained drained = drain(receiver);
    EXPECT_EQ(drained.chunks.size(), c.expected.chunks) << c.name;
    if (!drained.chunks.empty()) {
      EXPECT_EQ(drained.chunks.back().samples.size(), c.expected.last_chunk_samples) << c.name;
    }
    EXPECT_EQ(overflowed, c.expected.overflowed) << c.name;
    EXPECT_EQ(drained.closed, c.expected.closed) << c.name;
    EXPECT_EQ(tap.sender.has_value(), c.expected.active) << c.name;
  }
}

TEST(LiveTapSlot, TheWriterTakesANewSenderOnlyWhenTheGenerationMoves) {
  auto [first_sender, first_receiver] = new_live_audio_channel();
  LiveTapSlot slot(std::move(first_sender));
  std::uint64_t seen = 0;
  LiveAudioTap tap = new_live_audio_tap(16'000, 0, std::nullopt);

  // A fresh slot (generation 1) hands its sender to a writer that saw 0.
  restart_live_audio_tap(tap, slot, seen, 16'000, 0);
  EXPECT_EQ(seen, 1U);
  ASSERT_TRUE(tap.sender);
  const auto samples = ramp(3200);
  feed_live_audio_tap(tap, 0, samples);

  // Unchanged generation: the same tap goes on.
  restart_live_audio_tap(tap, slot, seen, 16'000, 3200);
  feed_live_audio_tap(tap, 3200, std::span(samples).first(100));
  EXPECT_EQ(tap.buffer.size(), 100U);

  // A new session: the old tap is finished (its 100 samples sent) and the
  // new one starts at the recording's current length.
  auto [second_sender, second_receiver] = new_live_audio_channel();
  ASSERT_TRUE(place_live_audio_sender(slot, std::move(second_sender)));
  restart_live_audio_tap(tap, slot, seen, 16'000, 3300);
  EXPECT_EQ(seen, 2U);
  const Drained old_session = drain(first_receiver);
  EXPECT_EQ(starts(old_session), (std::vector<std::uint64_t>{0, 200}));
  EXPECT_EQ(old_session.chunks.back().samples.size(), 100U);
  EXPECT_TRUE(old_session.closed);
  feed_live_audio_tap(tap, 3300, samples);
  EXPECT_EQ(starts(drain(second_receiver)), (std::vector<std::uint64_t>{206}));

  // A moved generation without a sender: an inactive tap takes over.
  ASSERT_TRUE(place_live_audio_sender(slot, std::nullopt));
  restart_live_audio_tap(tap, slot, seen, 16'000, 6500);
  EXPECT_FALSE(tap.sender);
  EXPECT_TRUE(drain(second_receiver).closed);
}

TEST(LiveTapSlot, APoisonedSlotKeepsTheCurrentTap) {
  auto [sender, receiver] = new_live_audio_channel();
  LiveTapSlot slot(std::nullopt);
  std::uint64_t seen = 1;
  LiveAudioTap tap = new_live_audio_tap(16'000, 0, std::move(sender));
  auto [replacement, replacement_receiver] = new_live_audio_channel();
  ASSERT_TRUE(place_live_audio_sender(slot, std::move(replacement)));
  slot.state.mark_poisoned_for_testing();
  restart_live_audio_tap(tap, slot, seen, 16'000, 0);
  EXPECT_EQ(seen, 1U);
  EXPECT_TRUE(tap.sender);
  auto placed = place_live_audio_sender(slot, std::nullopt);
  ASSERT_FALSE(placed);
  EXPECT_EQ(placed.error().code, "native_state_unavailable");
}

TEST(LiveTapSlot, ASwapCountsTheGenerationUpUntilItCanCountNoFurther) {
  auto [first_sender, first_receiver] = new_live_audio_channel();
  LiveTapSlot slot(std::move(first_sender));
  // The writer has not taken the first sender: the swap releases it.
  auto [second_sender, second_receiver] = new_live_audio_channel();
  ASSERT_TRUE(swap_live_session(slot, std::move(second_sender)));
  EXPECT_TRUE(first_receiver.try_receive().closed);
  {
    auto state = slot.state.lock();
    EXPECT_EQ((*state)->generation, 2U);
    EXPECT_TRUE((*state)->sender);
    (*state)->generation = std::numeric_limits<std::uint64_t>::max();
  }
  const auto refused = [](LiveTapSlot& target) {
    auto [sender, receiver] = new_live_audio_channel();
    auto swapped = swap_live_session(target, std::move(sender));
    EXPECT_FALSE(swapped);
    if (!swapped) {
      EXPECT_EQ(swapped.error().code, "live_transcript_unavailable");
      EXPECT_EQ(swapped.error().message, "Live transcript could not be restarted. Your local recording is continuing.");
    }
    // The refused sender is gone; the slot keeps what it had.
    EXPECT_TRUE(receiver.try_receive().closed);
  };
  refused(slot);
  {
    auto state = slot.state.lock();
    EXPECT_EQ((*state)->generation, std::numeric_limits<std::uint64_t>::max());
  }
  EXPECT_FALSE(second_receiver.try_receive().closed);
  LiveTapSlot poisoned(std::nullopt);
  poisoned.state.mark_poisoned_for_testing();
  refused(poisoned);
}

TEST(LiveAudioTap, TheFlagIsSeenByAReceiverThatSawTheChannelClose) {
  // The writer's thread overflows the queue while the session's side
  // waits; once the wait ends, the flag must be visible.
  for (int round = 0; round < 20; ++round) {
    auto [sender, receiver] = new_live_audio_channel();
    std::thread writer([sender = std::move(sender)]() mutable {
      LiveAudioTap tap = new_live_audio_tap(8'000, 0, std::move(sender));
      const auto samples = ramp(std::size_t{1600} * 30);
      feed_live_audio_tap(tap, 0, samples);
    });
    std::size_t received = 0;
    while (testing::run_task(receiver.receive())) ++received;
    writer.join();
    // A receiver that kept up got all 30; one that fell behind got what
    // was queued before the refusal, and the flag with the end.
    EXPECT_GE(received, 25U);
    EXPECT_EQ(receiver.overflowed(), received < 30);
  }
}

TEST(LiveAudioRates, OnlyTheSixRatesOfTheLiveTranscript) {
  for (const std::uint32_t rate : {8000U, 16000U, 22050U, 24000U, 44100U, 48000U}) {
    EXPECT_TRUE(is_supported_live_rate(rate)) << rate;
  }
  for (const std::uint32_t rate : {0U, 11025U, 32000U, 96000U}) EXPECT_FALSE(is_supported_live_rate(rate)) << rate;
}

}  // namespace
}  // namespace lumivare::capture
