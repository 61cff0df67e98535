// The recording commands on the real ALSA layer: the default PCM of a test
// configuration is a `file` PCM over `null` whose input is a named pipe,
// fed in real time by the test (a plain file would be read far faster than
// real time; see the feeder for what else the pipe must get right).

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "base/crypto.hpp"
#include "capture/audio/audio_fixture.hpp"
#include "capture/audio/audio_input.hpp"
#include "capture/audio/pipe_feeder.hpp"
#include "capture/live_audio/live_audio_receiver.hpp"
#include "capture/live_audio/live_audio_tap.hpp"
#include "commands_fixture.hpp"
#include "test_live_port.hpp"

namespace lumivare::capture {
namespace {

using json = nlohmann::json;
using namespace testing;  // the store and command fixtures

class CaptureAlsaTest : public CaptureCommandsTest {
 protected:
  void SetUp() override {
    pipe = alsa_dir.path() / "microphone.pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::filesystem::path config = alsa_dir.path() / "test.conf";
    write_file(config, piped_default_pcm(pipe));
    // NOLINTNEXTLINE(concurrency-mt-unsafe): no recording runs yet, and only ALSA, opened by one, reads it
    ::setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + config.string()).c_str(), 1);
    feeder = std::make_unique<PipeFeeder>(pipe);

    CaptureCommandOptions options;
    options.seams.live = live_port;
    options.writer.layer = alsa_input_layer();
    options.writer.housekeepingInterval = std::chrono::milliseconds(100);
    options.writer.startDeadline = std::chrono::seconds(20);
    count_compressions(options);
    auto built = std::make_shared<CommandRegistry>();
    register_capture_commands(*built, std::move(options));
    registry = built;
  }
  void TearDown() override {
    if (auto slot = testing::slot_of(*state->captures).lock(); slot && slot->get()) {
      (void)stop_audio_writer(std::move((**slot)->writer));
      slot->get().reset();
    }
    feeder.reset();
    ::unsetenv("ALSA_CONFIG_PATH");  // NOLINT(concurrency-mt-unsafe): the recording and its feeder have ended
  }

  // The generation of the open recording's live-tap slot.
  std::uint64_t tap_generation() {
    std::shared_ptr<LiveTapSlot> live_slot;
    {
      auto slot = testing::slot_of(*state->captures).lock();
      if (!slot || !slot->get()) return 0;
      live_slot = (**slot)->writer.liveSlot;
    }
    auto tap = live_slot->state.lock();
    return tap ? (*tap)->generation : 0;
  }

  TempDir alsa_dir;
  std::filesystem::path pipe;
  std::unique_ptr<PipeFeeder> feeder;
  std::shared_ptr<TestLivePort> live_port = std::make_shared<TestLivePort>();
};

// The first chunk a live session receives, waiting for it.
std::optional<LiveAudioChunk> first_chunk(LiveAudioReceiver& audio) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    LiveTryReceive got = audio.try_receive();
    if (got.chunk) return std::move(got.chunk);
    if (got.closed) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::nullopt;
}

// Drains a superseded session's channel; true once it is closed.
bool drains_to_closed(LiveAudioReceiver& audio) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (audio.try_receive().closed) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST_F(CaptureAlsaTest, RetryingTheLiveTranscriptHandsTheRunningWriterANewChannelAtItsPosition) {
  json started = start({{"title", "Live"}, {"liveTranscript", true}});
  ASSERT_EQ(started["state"], "recording") << started.dump();
  const std::string id = started["id"];
  ASSERT_EQ(live_port->started().size(), 1U);
  EXPECT_EQ(tap_generation(), 1U);

  for (std::uint64_t round = 1; round <= 2; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::uint64_t before_ms = resolved("capture_status")["active"]["durationMs"];
    json retried = resolved("capture_retry_live", {{"id", id}});
    ASSERT_EQ(retried["state"], "recording") << retried.dump();
    EXPECT_EQ(retried["liveTranscript"]["state"], "test");
    EXPECT_EQ(tap_generation(), 1U + round);
    const auto sessions = live_port->started();
    ASSERT_EQ(sessions.size(), 1U + round);
    EXPECT_EQ(sessions.back().id, id);

    // The new channel starts where the recording was when it was handed
    // over, not at its beginning; the superseded one ends.
    auto chunk = first_chunk(*sessions.back().audio);
    ASSERT_TRUE(chunk) << "no audio on the new channel; status " << resolved("capture_status").dump();
    EXPECT_GE(chunk->startMs + 200, before_ms);
    EXPECT_LE(chunk->startMs, retried["durationMs"].get<std::uint64_t>() + 500);
    EXPECT_TRUE(drains_to_closed(*sessions[sessions.size() - 2].audio));
  }

  // The record itself was not touched.
  EXPECT_EQ(stored(id).state, "recording");
  ASSERT_EQ(resolved("capture_stop", {{"id", id}})["state"], "saved_local");
  EXPECT_EQ(rejected("capture_retry_live", {{"id", id}}), "capture_state_changed");
}

TEST_F(CaptureAlsaTest, ARecordingOnThePipedDeviceIsSavedAndOptimized) {
  const auto began = std::chrono::steady_clock::now();
  json started = start({{"title", "Piped"}});
  ASSERT_EQ(started["state"], "recording") << started.dump();
  const std::string id = started["id"];
  wait_for_recorded(300);
  ASSERT_EQ(resolved("capture_marker", {{"id", id}, {"label", "one"}})["markers"].size(), 1U);
  json paused = resolved("capture_pause", {{"id", id}});
  ASSERT_EQ(paused["state"], "paused") << paused.dump();
  ASSERT_EQ(resolved("capture_resume", {{"id", id}})["state"], "recording");
  wait_for_recorded(600);
  ASSERT_EQ(resolved("capture_marker", {{"id", id}, {"label", "two"}})["markers"].size(), 2U);
  json stopped = resolved("capture_stop", {{"id", id}});
  ASSERT_EQ(stopped["state"], "saved_local") << stopped.dump();
  const auto ran_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
  const std::filesystem::path audio = captures() / id / "audio.wav";
  EXPECT_EQ(stored(id).mediaSha256, sha256_hex(read_file(audio)));
  EXPECT_GE(stored(id).durationMs, 600U);
  // The microphone runs in real time: never more audio than the time it
  // was open (give or take a piece left in the pipe at each open).
  EXPECT_LE(stored(id).durationMs, static_cast<std::uint64_t>(ran_ms.count()) + 200) << ran_ms.count();

  // The optimization follows the stop by itself.
  ASSERT_TRUE(
      wait_until([&] { return stored(id).compression.state == CompressionState::ready; }, std::chrono::seconds(60)))
      << static_cast<int>(stored(id).compression.state);
  const CommandRun opusinfo = run_command("opusinfo '" + (captures() / id / "audio.opus").string() + "'");
  EXPECT_EQ(opusinfo.status, 0) << opusinfo.output;
}

}  // namespace
}  // namespace lumivare::capture
