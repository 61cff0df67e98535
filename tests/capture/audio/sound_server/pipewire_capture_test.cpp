// The ALSA input layer and the audio writer against a real sound server:
// PipeWire in a private runtime folder, reached through its ALSA plugin
// (tests/support/with_pipewire.sh), whose only microphone plays a counting
// pattern. alsa-lib reads its configuration once per process, so this
// program runs apart from the other audio tests.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include "../device_printer.hpp"
#include "../writer_fixture.hpp"
#include "capture/audio/alsa_input.hpp"
#include "capture/audio/microphone_names.hpp"

namespace lumivare::capture {
namespace {

using testing::read_file;
using testing::wait_until;

constexpr std::uint32_t kRate = 48'000;
// The microphone counts 1 ... 16000 and round again. The server carries
// samples as floats, and its conversion back to 16 bits is exact only below
// half of full scale.
constexpr int kPatternLength = 16'000;

// CPU time the whole process has used, user and system.
std::chrono::microseconds process_cpu_time() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto micros = [](const timeval& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
  };
  return micros(usage.ru_utime) + micros(usage.ru_stime);
}

std::int16_t sample_at(const std::string& wav, std::size_t frame) {
  const auto low = static_cast<unsigned char>(wav[44 + 2 * frame]);
  const auto high = static_cast<unsigned char>(wav[45 + 2 * frame]);
  return static_cast<std::int16_t>(low | (high << 8));
}

class PipeWireCaptureTest : public testing::WriterFixture {
 protected:
  AudioWriterOptions server_options() {
    AudioWriterOptions o = options();
    o.layer = alsa_input_layer();
    o.housekeepingInterval = std::chrono::seconds(2);
    o.receiveTimeout = std::chrono::milliseconds(100);
    // Beyond the test's patience: only the stream's own error can end a
    // recording here, never the silence that follows it.
    o.silenceLimit = std::chrono::minutes(10);
    return o;
  }
};

TEST_F(PipeWireCaptureTest, OffersTheDefaultAndTheServersPcmOnly) {
  auto devices = alsa_input_layer()->devices();
  ASSERT_TRUE(devices) << devices.error().text;
  // The hints are null, pipewire and default ("Default ALSA Output
  // (currently PipeWire Media Server)").
  const std::vector<AudioDevice> expected{{"pipewire", "PipeWire Sound Server", AudioDirection::both},
                                          {"default", "Default Audio Device", AudioDirection::both}};
  EXPECT_EQ(*devices, expected);
}

TEST_F(PipeWireCaptureTest, ARecordingEndsAtOnceWhenTheServerDiesAndKeepsEverySample) {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): this program never changes its environment
  const char* server_pid = std::getenv("LUMIVARE_TEST_PIPEWIRE_PID");
  ASSERT_NE(server_pid, nullptr) << "run through tests/support/with_pipewire.sh";
  const CaptureManifest record = recording(kRate);
  auto writer = start(record, server_options());
  ASSERT_TRUE(writer) << writer.error().message;
  EXPECT_EQ(writer->deviceId, device_id_digest("default"));
  EXPECT_EQ(writer->sampleRate, kRate);
  ASSERT_TRUE(wait_until([&] { return writer->snapshot().frames >= kRate; }));

  const std::uint64_t frames_before = writer->snapshot().frames;
  ASSERT_EQ(::kill(std::stoi(server_pid), SIGKILL), 0);
  // The server's PCM keeps its descriptor readable once the server is gone:
  // a capture worker that only looked for events would spin a core here.
  const auto cpu_at_fault = process_cpu_time();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const auto cpu_after = process_cpu_time() - cpu_at_fault;
  EXPECT_LT(cpu_after, std::chrono::milliseconds(150)) << "CPU time used in the second after the server died";

  ASSERT_TRUE(wait_until([&] { return writer->finished(); }));
  auto stopped = stop_audio_writer(std::move(*writer));
  ASSERT_TRUE(stopped) << stopped.error().message;
  EXPECT_EQ(stopped->stopReason, stop_reason::device_lost);
  const CaptureManifest saved = stored(record.id);
  EXPECT_EQ(saved.state, "interrupted");
  EXPECT_EQ(saved.error, std::string(stop_reason_message(stop_reason::device_lost)));

  // audio.wav holds what was counted before the fault, and every sample the
  // server delivered is there in order: each sample of the pattern is the
  // one after the pattern's previous sample. Runs of silence may come
  // between them, at the start and wherever the microphone's stream was
  // late for a cycle of the server's graph on a loaded machine (the server
  // then fills that cycle with silence and goes on where the stream left
  // off); the pattern itself never holds a zero.
  const std::string wav = read_file(audio(record));
  ASSERT_GE(wav.size(), 44U);
  const std::size_t frames = (wav.size() - 44) / 2;
  EXPECT_EQ(frames, stopped->frames);
  EXPECT_GE(frames, frames_before);
  std::size_t first = 0;
  while (first < frames && sample_at(wav, first) == 0) ++first;
  ASSERT_LT(first, frames) << "only silence was recorded";
  int previous = sample_at(wav, first);
  for (std::size_t i = first + 1; i < frames; ++i) {
    const int sample = sample_at(wav, i);
    if (sample == 0) continue;
    ASSERT_EQ(sample, previous % kPatternLength + 1) << "frame " << i << " of " << frames;
    previous = sample;
  }
}

}  // namespace
}  // namespace lumivare::capture
