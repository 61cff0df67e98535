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
#include <thread>

#include "capture/audio/alsa_input.hpp"
#include "capture/audio/audio_writer.hpp"
#include "capture/audio/input_stream.hpp"
#include "capture/audio/microphone_list.hpp"
#include "capture/audio/microphone_names.hpp"
#include "writer_fixture.hpp"

namespace lumivare::capture {
namespace {

using testing::read_file;
using testing::u32_at;
using testing::wait_until;

constexpr std::uint32_t kRate = 48'000;
constexpr int kHintedMicrophones = 70;

// Writes a 440 Hz tone into the pipe in pieces of 2048 frames (4096 bytes,
// so each write reaches the reader whole), one piece per 2048 / 48,000 s.
// It reopens the pipe whenever its reader goes (every open of the device
// opens the pipe anew).
class PipeFeeder {
 public:
  explicit PipeFeeder(std::filesystem::path fifo) : fifo_(std::move(fifo)), thread_([this] { run(); }) {}
  ~PipeFeeder() {
    stop_.store(true);
    // A feeder waiting in open() for a reader is let through.
    const int unblock = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    thread_.join();
    if (unblock >= 0) ::close(unblock);
  }
  // Paused: the pipe stays open and nothing is written.
  void pause(bool paused) { paused_.store(paused); }
  // Closes the pipe now and for as long as the feeder is paused.
  void hang_up() { hang_up_.store(true); }

 private:
  void run() {
    std::array<std::int16_t, 2048> piece{};
    std::uint64_t index = 0;
    const auto period = std::chrono::microseconds(1'000'000LL * 2048 / kRate);
    while (!stop_.load()) {
      const int fd = ::open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) continue;
      hang_up_.store(false);
      // Paced on a schedule from the open, so a feeder that was held up
      // catches up instead of falling behind real time.
      auto next = std::chrono::steady_clock::now();
      while (!stop_.load()) {
        if (hang_up_.load()) break;
        if (paused_.load()) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          next = std::chrono::steady_clock::now();
          continue;
        }
        for (std::int16_t& sample : piece) {
          sample = static_cast<std::int16_t>(8000.0 * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(index++) / kRate));
        }
        if (::write(fd, piece.data(), sizeof piece) != static_cast<ssize_t>(sizeof piece)) break;
        next += period;
        std::this_thread::sleep_until(next);
      }
      ::close(fd);
      while (hang_up_.load() && !stop_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  std::filesystem::path fifo_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> paused_{false};
  std::atomic<bool> hang_up_{false};
  std::thread thread_;
};

class AlsaCaptureTest : public testing::WriterFixture {
 protected:
  static void SetUpTestSuite() {
    // Writes to a pipe whose reader went must fail, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    home_ = new testing::TempDir();
    const std::filesystem::path fifo = home_->path() / "microphone.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream rc(home_->path() / ".asoundrc");
    rc << "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \"/dev/null\"\n  infile \"" << fifo.string()
       << "\"\n  format \"raw\"\n  hint { show on description \"Lumivare Test Microphone\" }\n}\n";
    // The hint lists no hw PCM whose card is missing; the test opens it by name.
    rc << "pcm.lumivare_missing {\n  type hw\n  card 7\n  device 0\n}\n";
    rc << "pcm.lumivare_usb {\n  type null\n  hint { show on description \"USB Audio\nUSB Audio Device\" }\n}\n";
    for (int i = 0; i < kHintedMicrophones; ++i) {
      rc << "pcm.lumivare_mic" << i << " {\n  type null\n  hint { show on description \"Microphone " << i
         << "\" }\n}\n";
    }
    rc.close();
    ::setenv("HOME", home_->path().c_str(), 1);
    ::unsetenv("ALSA_CONFIG_PATH");
    ::unsetenv("XDG_CONFIG_HOME");
    feeder_ = new PipeFeeder(fifo);
  }

  static void TearDownTestSuite() {
    delete feeder_;
    delete home_;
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
};

testing::TempDir* AlsaCaptureTest::home_ = nullptr;
PipeFeeder* AlsaCaptureTest::feeder_ = nullptr;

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

  const std::string check = "/usr/bin/python3 -c \"import wave,sys; w=wave.open(sys.argv[1]); "
                            "sys.exit(0 if (w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes()) == "
                            "(1, 2, " + std::to_string(kRate) + ", " + std::to_string(frames) + ") else 1)\" '" +
                            audio(record).string() + "'";
  EXPECT_EQ(std::system(check.c_str()), 0);
}

TEST_F(AlsaCaptureTest, ASilentMicrophoneStopsTheRecordingAfterFiveSeconds) {
  const CaptureManifest record = recording(kRate);
  auto writer = start(record, alsa_options());
  ASSERT_TRUE(writer) << writer.error().message;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  feeder_->pause(true);
  const auto paused = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_until([&] { return stored(record.id).state == "interrupted"; }));
  const double after = std::chrono::duration<double>(std::chrono::steady_clock::now() - paused).count();
  EXPECT_GE(after, 5.0);
  EXPECT_LE(after, 7.5);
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

TEST_F(AlsaCaptureTest, ListsTheHintedPcmsWithTheirFirstDescriptionLine) {
  auto listed = list_devices_blocking();
  ASSERT_TRUE(listed) << listed.error().message;
  // Stock and test PCMs together pass 64; the first 64 are listed.
  ASSERT_EQ(listed->size(), 64U);
  bool found_usb = false;
  for (const auto& item : *listed) {
    if (item["id"] == device_id_digest("lumivare_usb")) {
      found_usb = true;
      EXPECT_EQ(item["name"], "USB Audio");
    }
    EXPECT_EQ(item["isDefault"].get<bool>(), item["id"] == device_id_digest("default"));
  }
  EXPECT_TRUE(found_usb);
  // The hints come in the configuration's order: the last ones are cut.
  EXPECT_EQ(listed->back()["name"], "Microphone 60");
}

}  // namespace
}  // namespace lumivare::capture
