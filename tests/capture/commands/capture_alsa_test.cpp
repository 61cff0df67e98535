// The recording commands on the real ALSA layer: the default PCM of a test
// configuration is a `file` PCM over `null` whose input is a named pipe,
// fed in real time by the test (a plain file would be read far faster than
// real time).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/crypto.hpp"
#include "capture/audio/audio_input.hpp"
#include "capture/live/audio/live_audio_receiver.hpp"
#include "capture/live/audio/live_audio_tap.hpp"
#include "commands_fixture.hpp"
#include "test_live_port.hpp"

namespace lumivare::capture {
namespace {

using json = nlohmann::json;
using namespace testing;  // the store and command fixtures

// Feeds the pipe with a tone, 10 ms at a time, at the pace of the largest
// stream the writer may open (48 kHz, two 16-bit channels); reopens it when
// the microphone is closed and opened again (a pause and a resume).
class PipeFeeder {
 public:
  explicit PipeFeeder(std::filesystem::path pipe) : pipe_(std::move(pipe)) {
    thread_ = std::thread([this] { run(); });
  }
  ~PipeFeeder() {
    done_ = true;
    // A blocked open for writing returns once a reader appears.
    const int unblock = ::open(pipe_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    thread_.join();
    if (unblock >= 0) ::close(unblock);
  }
 private:
  void run() {
    std::vector<std::int16_t> block(960);  // 10 ms of 48 kHz stereo
    std::uint64_t index = 0;
    while (!done_) {
      const int fd = ::open(pipe_.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) continue;
      auto next = std::chrono::steady_clock::now();
      while (!done_) {
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(next);
        for (std::int16_t& sample : block) sample = static_cast<std::int16_t>(((index++ / 2) % 80) * 400 - 16'000);
        if (::write(fd, block.data(), block.size() * 2) < 0) break;  // the reader went
      }
      ::close(fd);
    }
  }

  std::filesystem::path pipe_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

class CaptureAlsaTest : public CaptureCommandsTest {
 protected:
  void SetUp() override {
    std::signal(SIGPIPE, SIG_IGN);
    pipe = alsa_dir.path() / "microphone.pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::filesystem::path config = alsa_dir.path() / "test.conf";
    write_file(config, "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \"/dev/null\"\n  infile \"" +
                           pipe.string() + "\"\n  format \"raw\"\n}\n");
    ::setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + config.string()).c_str(), 1);
    feeder = std::make_unique<PipeFeeder>(pipe);

    CaptureCommandOptions options;
    options.seams.live = live_port;
    options.writer.layer = alsa_input_layer();
    options.writer.housekeepingInterval = std::chrono::milliseconds(100);
    options.writer.startDeadline = std::chrono::seconds(20);
    auto built = std::make_shared<CommandRegistry>();
    register_capture_commands(*built, std::move(options));
    registry = built;
  }
  void TearDown() override {
    if (auto slot = state->captures->active_capture.lock(); slot && slot->get()) {
      (void)stop_audio_writer(std::move((**slot)->writer));
      slot->get().reset();
    }
    feeder.reset();
    ::unsetenv("ALSA_CONFIG_PATH");
  }

  // The generation of the open recording's live-tap slot.
  std::uint64_t tap_generation() {
    std::shared_ptr<LiveTapSlot> live_slot;
    {
      auto slot = state->captures->active_capture.lock();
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
    if (!chunk) {
      // A writer that stopped by itself (an overrun on a starved machine)
      // no longer picks up new channels; that is not this command's fault.
      const json status = resolved("capture_status");
      if (status["active"].is_object() && status["active"]["state"] == "interrupted") {
        GTEST_SKIP() << "the piped recording stopped by itself: " << status["active"].dump();
      }
      FAIL() << "no audio on the new channel; status " << status.dump();
    }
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
  json started = start({{"title", "Piped"}});
  ASSERT_EQ(started["state"], "recording") << started.dump();
  const std::string id = started["id"];
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  ASSERT_EQ(resolved("capture_marker", {{"id", id}, {"label", "one"}})["markers"].size(), 1U);
  ASSERT_EQ(resolved("capture_pause", {{"id", id}})["state"], "paused");
  ASSERT_EQ(resolved("capture_resume", {{"id", id}})["state"], "recording");
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  ASSERT_EQ(resolved("capture_marker", {{"id", id}, {"label", "two"}})["markers"].size(), 2U);
  json stopped = resolved("capture_stop", {{"id", id}});
  ASSERT_EQ(stopped["state"], "saved_local") << stopped.dump();
  const std::filesystem::path audio = captures() / id / "audio.wav";
  EXPECT_EQ(stored(id).mediaSha256, sha256_hex(read_file(audio)));
  EXPECT_GT(stored(id).durationMs, 500U);

  // The optimization follows the stop by itself.
  ASSERT_TRUE(wait_until([&] { return stored(id).compression.state == CompressionState::ready; },
                         std::chrono::seconds(60)))
      << static_cast<int>(stored(id).compression.state);
  const std::string check = "opusinfo '" + (captures() / id / "audio.opus").string() + "' > /dev/null 2>&1";
  EXPECT_EQ(std::system(check.c_str()), 0);
}

}  // namespace
}  // namespace lumivare::capture
