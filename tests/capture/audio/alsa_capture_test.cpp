// The ALSA input layer and the audio writer against real ALSA without
// hardware: a test HOME whose .asoundrc makes the default PCM a `file` PCM
// over a `null` slave, reading raw 48 kHz mono samples from a named pipe
// that a feeder fills in real time (a plain file would be read in
// milliseconds). alsa-lib reads its configuration once per process, so
// every device these tests use is in that one file.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>

#include "audio_fixture.hpp"
#include "capture/audio/alsa_input.hpp"
#include "capture/audio/audio_writer.hpp"
#include "capture/audio/input_stream.hpp"
#include "capture/audio/microphone_list.hpp"
#include "capture/audio/microphone_names.hpp"
#include "pipe_feeder.hpp"
#include "writer_fixture.hpp"

namespace lumivare::capture {
namespace {

using testing::CommandRun;
using testing::read_file;
using testing::run_command;
using testing::u32_at;
using testing::wait_until;

using testing::PipeFeeder;

constexpr std::uint32_t kRate = testing::kPipeRate;

class AlsaCaptureTest : public testing::WriterFixture {
 protected:
  static void SetUpTestSuite() {
    // Writes to a pipe whose reader went must fail, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    home_ = new testing::TempDir();
    const std::filesystem::path fifo = home_->path() / "microphone.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream rc(home_->path() / ".asoundrc");
    rc << testing::piped_default_pcm(fifo);
    rc << "pcm.lumivare_missing {\n  type hw\n  card 7\n  device 0\n}\n";
    rc << "pcm.lumivare_silent {\n  type null\n  hint { show on description \"Silent Microphone\" }\n}\n";
    rc.close();
    // NOLINTBEGIN(concurrency-mt-unsafe): set before the suite starts its feeder and writers, the only
    // threads here that read the environment (ALSA reads it when a recording opens the device)
    if (const char* home = std::getenv("HOME")) saved_home_ = home;
    ::setenv("HOME", home_->path().c_str(), 1);
    ::unsetenv("ALSA_CONFIG_PATH");
    ::unsetenv("XDG_CONFIG_HOME");
    // NOLINTEND(concurrency-mt-unsafe)
    feeder_ = new PipeFeeder(fifo);
  }

  static void TearDownTestSuite() {
    delete feeder_;
    delete home_;
    // ALSA keeps what it read; later tests of this program get their HOME back.
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the suite's feeder and writers have ended
    if (saved_home_) ::setenv("HOME", saved_home_->c_str(), 1);
  }

  void SetUp() override {
    testing::WriterFixture::SetUp();
    feeder_->pause(false);
  }

  AudioWriterOptions alsa_options() {
    AudioWriterOptions o = options();
    o.layer = alsa_input_layer();
    o.housekeepingInterval = std::chrono::seconds(2);
    o.receiveTimeout = std::chrono::milliseconds(100);
    return o;
  }

  static testing::TempDir* home_;
  static PipeFeeder* feeder_;
  static std::optional<std::string> saved_home_;
};

testing::TempDir* AlsaCaptureTest::home_ = nullptr;
PipeFeeder* AlsaCaptureTest::feeder_ = nullptr;
std::optional<std::string> AlsaCaptureTest::saved_home_;

TEST_F(AlsaCaptureTest, RecordsThreeSecondsFromThePipedMicrophone) {
  using Clock = std::chrono::steady_clock;
  const CaptureManifest record = recording(kRate);
  const auto start_called = Clock::now();
  auto writer = start(record, alsa_options());
  const auto start_returned = Clock::now();
  ASSERT_TRUE(writer) << writer.error().message;
  EXPECT_EQ(writer->deviceName, "Default Audio Device");
  EXPECT_EQ(writer->deviceId, device_id_digest("default"));
  EXPECT_EQ(writer->sampleRate, kRate);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const float level = writer->snapshot().inputLevel;
  const auto stop_called = Clock::now();
  auto stopped = stop_audio_writer(std::move(*writer));
  const auto stop_returned = Clock::now();
  ASSERT_TRUE(stopped) << stopped.error().message;

  EXPECT_GT(level, 0.0F);
  // Within 5 % of the time the microphone ran: at least the time between
  // the start's answer and the stop request, at most the whole span (on a
  // busy machine the stop can take a while to be seen).
  const std::uint64_t frames = stopped->frames;
  const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  EXPECT_GE(static_cast<double>(frames), 0.95 * kRate * seconds(stop_called - start_returned));
  EXPECT_LE(static_cast<double>(frames), 1.05 * kRate * seconds(stop_returned - start_called));
  const std::string bytes = read_file(audio(record));
  ASSERT_EQ(bytes.size(), 44 + 2 * frames);
  EXPECT_EQ(u32_at(bytes, 4), 36 + 2 * frames);
  EXPECT_EQ(u32_at(bytes, 40), 2 * frames);
  EXPECT_EQ(u32_at(bytes, 24), kRate);

  const std::string check =
      "/usr/bin/python3 -c \"import wave,sys; w=wave.open(sys.argv[1]); "
      "sys.exit(0 if (w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes()) == "
      "(1, 2, " +
      std::to_string(kRate) + ", " + std::to_string(frames) + ") else 1)\" '" + audio(record).string() + "'";
  const CommandRun verdict = run_command(check);
  EXPECT_EQ(verdict.status, 0) << verdict.output;
}

// The feeder's tone is a sine, so every sample is 2 cos(w) times the one
// before it minus the one before that, up to the rounding of the three: a
// missing or repeated stretch anywhere breaks the rule at its seam. Answers
// the first index where it breaks, or the count when none does.
std::size_t end_of_unbroken_tone(const std::string& wav) {
  const std::size_t count = (wav.size() - 44) / 2;
  const auto at = [&](std::size_t i) {
    const auto low = static_cast<unsigned char>(wav[44 + 2 * i]);
    const auto high = static_cast<unsigned char>(wav[45 + 2 * i]);
    return static_cast<double>(static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8))));
  };
  const double twice_cos = 2.0 * std::cos(2.0 * M_PI * 440.0 / kRate);
  for (std::size_t i = 2; i < count; ++i) {
    if (std::abs(at(i) + at(i - 2) - twice_cos * at(i - 1)) > 4.0) return i;
  }
  return count;
}

TEST_F(AlsaCaptureTest, ADiskThatStallsForTenSecondsLosesNoAudio) {
  using Clock = std::chrono::steady_clock;
  // Once armed, the next flush to disk (a housekeeping pass's) takes 10 s,
  // as one does while another program floods the same disk.
  std::atomic<bool> armed{false};
  std::atomic<bool> stalled{false};
  AudioWriterOptions o = alsa_options();
  o.syncFile = [&](int fd) {
    if (armed.exchange(false)) {
      stalled.store(true);
      std::this_thread::sleep_for(std::chrono::seconds(10));
    }
    return ::fsync(fd);
  };
  const CaptureManifest record = recording(kRate);
  auto writer = start(record, std::move(o));
  const auto start_returned = Clock::now();
  ASSERT_TRUE(writer) << writer.error().message;
  std::this_thread::sleep_for(std::chrono::seconds(1));
  armed.store(true);
  ASSERT_TRUE(wait_until([&] { return stalled.load(); }));
  // The stall and a little more: the recording goes on all the while.
  std::this_thread::sleep_for(std::chrono::seconds(12));
  EXPECT_FALSE(writer->finished());
  EXPECT_EQ(writer->snapshot().stopReason, stop_reason::none);
  const auto stop_called = Clock::now();
  auto stopped = stop_audio_writer(std::move(*writer));
  ASSERT_TRUE(stopped) << stopped.error().message;
  EXPECT_EQ(stopped->stopReason, stop_reason::none);

  const std::uint64_t frames = stopped->frames;
  const double ran = std::chrono::duration<double>(stop_called - start_returned).count();
  EXPECT_GE(static_cast<double>(frames), 0.95 * kRate * ran);
  const std::string bytes = read_file(audio(record));
  ASSERT_EQ(bytes.size(), 44 + 2 * frames);
  EXPECT_EQ(u32_at(bytes, 40), 2 * frames);
  EXPECT_EQ(end_of_unbroken_tone(bytes), frames);
  EXPECT_EQ(stored(record.id).state, "recording");
  EXPECT_EQ(stored(record.id).durationMs, frames * 1000 / kRate);
}

TEST_F(AlsaCaptureTest, AReadInterruptedBySignalsIsReadAgain) {
  // Every third read of the first sixty is interrupted, twice in a row at
  // the end, as a signal delivered to the capture worker interrupts it.
  auto reads = std::make_shared<std::atomic<int>>(0);
  AudioWriterOptions o = alsa_options();
  o.layer = new_alsa_input_layer([reads] {
    const int read = reads->fetch_add(1);
    return read < 60 && (read % 3 == 1 || read == 59 || read == 58);
  });
  const CaptureManifest record = recording(kRate);
  auto writer = start(record, std::move(o));
  ASSERT_TRUE(writer) << writer.error().message;
  ASSERT_TRUE(wait_until([&] { return reads->load() > 60 || writer->finished(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(writer->finished());
  auto stopped = stop_audio_writer(std::move(*writer));
  ASSERT_TRUE(stopped) << stopped.error().message;
  EXPECT_EQ(stopped->stopReason, stop_reason::none);
  EXPECT_GT(stopped->frames, 0U);
  // An interrupted read took nothing from the device: no audio is missing.
  EXPECT_EQ(end_of_unbroken_tone(read_file(audio(record))), stopped->frames);
}

TEST_F(AlsaCaptureTest, ASilentMicrophoneStopsTheRecordingAfterFiveSeconds) {
  const CaptureManifest record = recording(kRate);
  auto writer = start(record, alsa_options());
  ASSERT_TRUE(writer) << writer.error().message;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  feeder_->pause(true);
  using Clock = std::chrono::steady_clock;
  const auto paused = Clock::now();
  // What was left in the pipe still arrives after the pause: the silence
  // runs from the last frames written.
  auto last_growth = paused;
  std::uint64_t frames = writer->snapshot().frames;
  ASSERT_TRUE(wait_until([&] {
    if (const std::uint64_t now = writer->snapshot().frames; now != frames) {
      frames = now;
      last_growth = Clock::now();
    }
    return stored(record.id).state == "interrupted";
  }));
  const auto noticed = Clock::now();
  const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  EXPECT_GE(seconds(noticed - paused), 5.0);
  // Noticed by the first housekeeping pass (every 2 s) more than 5 s after
  // the last chunk; a pass held up by a slow disk comes a little later.
  EXPECT_LE(seconds(noticed - last_growth), 5.0 + 2.0 + 1.5) << seconds(noticed - paused);
  EXPECT_EQ(stored(record.id).error, std::string(stop_reason_message(stop_reason::device_lost)));
  // The capture worker waits in the pipe's read until the feeder hangs up.
  feeder_->hang_up();
  ASSERT_TRUE(wait_until([&] { return writer->finished(); }));
  auto stopped = stop_audio_writer(std::move(*writer));
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->stopReason, stop_reason::device_lost);
  feeder_->pause(false);
}

TEST_F(AlsaCaptureTest, AHardwarePcmOnAMissingCardIsUnavailable) {
  const AudioDevice missing{"lumivare_missing", std::nullopt, AudioDirection::both};
  auto config = choose_input_config(*alsa_input_layer(), missing, std::nullopt);
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().code, "microphone_unavailable");
  EXPECT_EQ(config.error().message,
            "The microphone could not be started. Check your microphone connection and system permissions, then try "
            "again.");
  auto stream = build_input_stream(*alsa_input_layer(), missing, StreamConfig{kRate, 1, SampleFormat::s16},
                                   new_sample_channel().sender, std::make_shared<WriterStatus>());
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error().code, "microphone_unavailable");
}

TEST_F(AlsaCaptureTest, OffersTheDefaultButNoPcmThatRecordsNothing) {
  auto listed = list_devices_blocking();
  ASSERT_TRUE(listed) << listed.error().message;
  // ALSA also hints "null" and the test's own PCMs over it, which record
  // silence: only the default microphone is offered, under the name the
  // layer gives its default device.
  const std::string expected =
      R"([{"id":")" + device_id_digest("default") + R"(","isDefault":true,"name":"Default Audio Device"}])";
  EXPECT_EQ(listed->dump(), expected);
}

}  // namespace
}  // namespace lumivare::capture
