// The microphone input stream against the fake layer: conversion, level,
// chunking, the sample channel's limits, configuration choice, device
// resolution and the mapping of layer failures.

#include "capture/audio/input_stream.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "capture/audio/microphone_names.hpp"
#include "capture/audio/sample_conversion.hpp"
#include "fake_audio_layer.hpp"

namespace lumivare::capture {
namespace {

using testing::FakeAudioLayer;

// Copies the values' in-memory representation, in native byte order, as a device buffer would hold
// them. Callers name T explicitly because it sets the sample width: a bare 128 would deduce int
// and give four bytes instead of one.
template <class T>
std::vector<std::byte> bytes_of(std::initializer_list<T> values) {
  std::vector<std::byte> out(values.size() * sizeof(T));
  std::memcpy(out.data(), std::data(values), out.size());
  return out;
}

// Each case converts a single frame. Samples are scaled to -1..1, averaged over the channels, then
// rounded to 16 bits: 0.5 * 32767 = 16383.5 becomes 16384. Non-finite input counts as 0. Two 3e38
// values are finite but their float sum is not, so that sample is 0 while the level is still 1.
TEST(SampleConversion, EachFormatMixesToRoundedSixteenBitMono) {
  // frame holds one interleaved sample for each channel; level is the magnitude of the mix, so it
  // is never negative here.
  struct Case {
    std::string name;
    SampleFormat format;
    std::uint16_t channels;
    std::vector<std::byte> frame;
    std::int16_t sample;
    float level;
  };
  // The level of s16 32767. Floats hold this fraction exactly, so the sample is 32767 * 32767 /
  // 32768, about 32766.00003, and rounds to 32766. The 32-bit and 64-bit maxima are too close to 1
  // for a float and become exactly 1, hence 32767.
  constexpr float kOneStep = 32'767.0F / 32'768.0F;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<Case> cases = {
      {"s16 -32768 is -1", SampleFormat::s16, 1, bytes_of<std::int16_t>({-32'768}), -32'768, 1.0F},
      {"s16 +32767 rounds to 32766", SampleFormat::s16, 1, bytes_of<std::int16_t>({32'767}), 32'766, kOneStep},
      {"s16 silence", SampleFormat::s16, 1, bytes_of<std::int16_t>({0}), 0, 0.0F},
      {"f32 stereo +1 -1 cancels", SampleFormat::f32, 2, bytes_of<float>({1.0F, -1.0F}), 0, 0.0F},
      {"f32 0.5 rounds away from zero", SampleFormat::f32, 1, bytes_of<float>({0.5F}), 16'384, 0.5F},
      {"f32 -0.5 rounds away from zero", SampleFormat::f32, 1, bytes_of<float>({-0.5F}), -16'384, 0.5F},
      {"f32 above 1 is clipped", SampleFormat::f32, 1, bytes_of<float>({3.0F}), 32'767, 1.0F},
      {"f32 NaN counts as 0", SampleFormat::f32, 1, bytes_of<float>({nan}), 0, 0.0F},
      {"f32 two huge values overflow the mean", SampleFormat::f32, 2, bytes_of<float>({3e38F, 3e38F}), 0, 1.0F},
      {"f64 narrowed to infinity counts as 0", SampleFormat::f64, 1, bytes_of<double>({1e300}), 0, 0.0F},
      {"f64 -inf counts as 0", SampleFormat::f64, 1, bytes_of<double>({-static_cast<double>(inf)}), 0, 0.0F},
      {"u8 128 is silence", SampleFormat::u8, 1, bytes_of<std::uint8_t>({128}), 0, 0.0F},
      {"u8 0 is -1", SampleFormat::u8, 1, bytes_of<std::uint8_t>({0}), -32'768, 1.0F},
      {"s8 -128 is -1", SampleFormat::s8, 1, bytes_of<std::int8_t>({-128}), -32'768, 1.0F},
      {"s8 64 is a half", SampleFormat::s8, 1, bytes_of<std::int8_t>({64}), 16'384, 0.5F},
      {"u16 32768 is silence", SampleFormat::u16, 1, bytes_of<std::uint16_t>({32'768}), 0, 0.0F},
      {"s32 max rounds up to exactly 1", SampleFormat::s32, 1, bytes_of<std::int32_t>({2'147'483'647}), 32'767, 1.0F},
      {"u32 max rounds up to exactly 1", SampleFormat::u32, 1, bytes_of<std::uint32_t>({4'294'967'295U}), 32'767, 1.0F},
      {"s64 max rounds up to exactly 1", SampleFormat::s64, 1,
       bytes_of<std::int64_t>({std::numeric_limits<std::int64_t>::max()}), 32'767, 1.0F},
      {"u64 min is -1", SampleFormat::u64, 1, bytes_of<std::uint64_t>({0}), -32'768, 1.0F},
      {"u64 middle is silence", SampleFormat::u64, 1, bytes_of<std::uint64_t>({std::uint64_t{1} << 63}), 0, 0.0F},
      {"three channels average", SampleFormat::s16, 3, bytes_of<std::int16_t>({16'384, 16'384, -32'768}), 0, 0.0F},
  };
  for (const Case& c : cases) {
    // No case expects this value, so a conversion that leaves the output unwritten fails.
    std::int16_t out = 12'345;
    const float level = mix_to_mono(c.format, c.frame.data(), 1, c.channels, &out);
    EXPECT_EQ(out, c.sample) << c.name;
    EXPECT_FLOAT_EQ(level, c.level) << c.name;
  }
}

// Loudness goes by magnitude, not by signed value: -8192 outweighs 4000 and gives 8192 / 32768 =
// 0.25.
TEST(SampleConversion, TheChunkLevelIsItsLoudestFrame) {
  const auto frames = bytes_of<std::int16_t>({100, -8'192, 4'000, 0});
  std::array<std::int16_t, 4> out{};
  EXPECT_FLOAT_EQ(mix_to_mono(SampleFormat::s16, frames.data(), 4, 1, out.data()), 0.25F);
}

// The data callback over a real sample ring.
class DataCallbackTest : public ::testing::Test {
 protected:
  // Runs one invocation and returns the frame count of each chunk it sent. samples counts all
  // channels together. The callback is a temporary, so its sender is already gone when drain()
  // runs. Usable once per test, as callback() gives the sender away.
  std::vector<std::uint64_t> call(std::uint16_t channels, std::size_t samples) {
    std::vector<std::int16_t> data(samples, 1000);
    callback(channels)(std::as_bytes(std::span(data)), samples);
    return drain();
  }

  // Moves the sender out of the fixture, so a test may call this only once. The status stays
  // shared, which lets the test read the stop reason and level that the callback sets.
  InputDataCallback callback(std::uint16_t channels) {
    return InputDataCallback(std::move(channel.sender), status, SampleFormat::s16, channels);
  }

  // Polls without waiting, so it ends both on an empty ring whose sender is alive and on a closed
  // one. The count has to be read before release(), which gives the slot back.
  std::vector<std::uint64_t> drain() {
    std::vector<std::uint64_t> counts;
    while (channel.receiver.ring().poll_chunk() == SampleRing::Wait::chunk) {
      counts.push_back(channel.receiver.ring().front().count);
      channel.receiver.ring().release();
    }
    return counts;
  }

  // The receiver stays here while callback() takes the sender, so the ring keeps its reading end
  // until the fixture goes, unless a test moves it out.
  SampleChannel channel = new_sample_channel();
  std::shared_ptr<WriterStatus> status = std::make_shared<WriterStatus>();
};

// 4100 mono frames split as 2048 + 2048 + 4. The last chunk is sent short rather than held back
// for the next invocation, and three chunks fit the ring, so no stop reason is set.
TEST_F(DataCallbackTest, OneInvocationIsCutIntoChunksOfAtMost2048Frames) {
  EXPECT_EQ(call(1, 4100), (std::vector<std::uint64_t>{2048, 2048, 4}));
  EXPECT_EQ(status->stopReason.load(), stop_reason::none);
}

// 4101 samples on two channels are 2050 whole frames and one sample left over. The chunks hold
// 2048 and 2 frames, which also shows that counts are in frames, not samples.
TEST_F(DataCallbackTest, ATrailingPartialFrameIsIgnored) {
  EXPECT_EQ(call(2, 4101), (std::vector<std::uint64_t>{2048, 2}));
}

// Nothing drains the ring during the call, so the 33rd chunk finds its 32 slots taken. The 32
// chunks already sent stay readable, and the level is still reported: 16384 / 32768 = 0.5.
TEST_F(DataCallbackTest, AFullRingStopsTheRecordingAndDropsTheRest) {
  // A named callback keeps the sender alive through drain(), so the ring there ends up empty but
  // not closed.
  InputDataCallback on_data = callback(1);
  std::vector<std::int16_t> data(std::size_t{2048} * 33, -16'384);
  on_data(std::as_bytes(std::span(data)), data.size());
  EXPECT_EQ(drain().size(), 32U);
  EXPECT_EQ(status->stopReason.load(), stop_reason::overrun);
  EXPECT_FLOAT_EQ(status->input_level(), 0.5F);
}

// The receiver is moved into an inner scope and destroyed there, as when the writer has ended
// before the stream.
TEST_F(DataCallbackTest, AGoneWriterCountsAsAFullRing) {
  InputDataCallback on_data = callback(1);
  { SampleReceiver gone(std::move(channel.receiver)); }
  // Ten samples would fit the ring easily, so the overrun can only come from the missing receiver.
  std::vector<std::int16_t> data(10, 1);
  on_data(std::as_bytes(std::span(data)), data.size());
  EXPECT_EQ(status->stopReason.load(), stop_reason::overrun);
}

// The first stop reason also silences the callback: later audio neither reaches the ring nor moves
// the level.
TEST_F(DataCallbackTest, ACallbackAfterAStopReasonSendsNothingAndKeepsTheLevel) {
  InputDataCallback on_data = callback(1);
  status->set_input_level(0.125F);
  status->set_stop_reason(stop_reason::low_disk);
  // Full-scale samples would raise the level to 1, so an unchanged 0.125 shows that the callback
  // returned before updating it.
  std::vector<std::int16_t> data(100, -32'768);
  on_data(std::as_bytes(std::span(data)), data.size());
  EXPECT_TRUE(drain().empty());
  EXPECT_FLOAT_EQ(status->input_level(), 0.125F);
  EXPECT_EQ(status->stopReason.load(), stop_reason::low_disk);
}

// Closing must not lose audio: chunks queued before the sender went are handed out first, and only
// then does the ring report closed.
TEST_F(DataCallbackTest, TheSenderGoingClosesTheRingAfterItsChunks) {
  {
    // The inner scope destroys the callback, and its sender with it, before the ring is read. The
    // 3000 frames leave two chunks behind, 2048 and 952.
    InputDataCallback on_data = callback(1);
    std::vector<std::int16_t> data(3000, 5);
    on_data(std::as_bytes(std::span(data)), data.size());
  }
  SampleRing& ring = channel.receiver.ring();
  ASSERT_EQ(ring.wait_for_chunk(std::chrono::milliseconds(1)), SampleRing::Wait::chunk);
  ring.release();
  ASSERT_EQ(ring.wait_for_chunk(std::chrono::milliseconds(1)), SampleRing::Wait::chunk);
  ring.release();
  EXPECT_EQ(ring.wait_for_chunk(std::chrono::milliseconds(1)), SampleRing::Wait::closed);
  // Closed is a lasting state: asking again, this time without waiting, gives the same answer.
  EXPECT_EQ(ring.poll_chunk(), SampleRing::Wait::closed);
}

// Two kinds, device_changed and realtime_priority_denied, let the recording go on.
// permission_denied keeps a reason of its own, and the others listed count as a lost device.
TEST(InputErrorCallback, StreamErrorsBecomeStopReasonsAndTheFirstCauseWins) {
  struct Case {
    AudioErrorKind kind;
    StopReason reason;
  };
  const std::vector<Case> cases = {
      {AudioErrorKind::busy, stop_reason::device_lost},
      {AudioErrorKind::device_changed, stop_reason::none},
      {AudioErrorKind::device_not_available, stop_reason::device_lost},
      {AudioErrorKind::host_unavailable, stop_reason::device_lost},
      {AudioErrorKind::invalid_input, stop_reason::device_lost},
      {AudioErrorKind::permission_denied, stop_reason::permission_denied},
      {AudioErrorKind::realtime_priority_denied, stop_reason::none},
      {AudioErrorKind::resource_exhausted, stop_reason::device_lost},
      {AudioErrorKind::stream_invalidated, stop_reason::device_lost},
      {AudioErrorKind::unsupported_configuration, stop_reason::device_lost},
      {AudioErrorKind::unsupported_operation, stop_reason::device_lost},
      {AudioErrorKind::overrun, stop_reason::device_lost},
      {AudioErrorKind::backend, stop_reason::device_lost},
  };
  for (const Case& c : cases) {
    // A fresh status for each case, because a stop reason once set would hide the next one.
    WriterStatus status;
    input_error_callback(status, c.kind);
    EXPECT_EQ(status.stopReason.load(), c.reason) << static_cast<int>(c.kind);
    // A later cause never replaces the first.
    status.set_stop_reason(stop_reason::overrun);
    input_error_callback(status, AudioErrorKind::permission_denied);
    // After device_changed the reason is still none, so the overrun becomes the first cause and
    // stays. After busy it is already device_lost, and neither the overrun nor the later
    // permission error replaces it.
    EXPECT_EQ(status.stopReason.load(), c.reason == stop_reason::none ? stop_reason::overrun : c.reason);
  }
}

// Races an overrun on this thread against a device error on another. Repeating it gives the
// threads many chances to overlap while both try to set the reason.
TEST(InputErrorCallback, TwoCausesAtOnceKeepWhicheverCameFirst) {
  for (int round = 0; round < 200; ++round) {
    // Each round needs a new channel, since the callback consumes the sender. The receiver stays
    // alive in channel, so an overrun here means a full ring and not a gone writer.
    SampleChannel channel = new_sample_channel();
    auto status = std::make_shared<WriterStatus>();
    InputDataCallback on_data(std::move(channel.sender), status, SampleFormat::s16, 1);
    // One chunk more than the ring's 32 slots, so the callback overruns unless the device error
    // stops it first.
    std::vector<std::int16_t> data(std::size_t{2048} * 33, 1);
    // Holds the device thread in a spin until this thread is about to deliver, so that thread
    // start-up time does not decide the race.
    std::atomic<bool> go{false};
    std::thread device([&] {
      while (!go.load()) {
      }
      input_error_callback(*status, AudioErrorKind::device_not_available);
    });
    go.store(true);
    on_data(std::as_bytes(std::span(data)), data.size());
    // Joined before the reason is read, so both causes have had their turn, and before the locals
    // that the thread uses by reference go away.
    device.join();
    const StopReason reason = status->stopReason.load();
    // Either cause may win, as the scheduling is not fixed; none or any other value fails.
    EXPECT_TRUE(reason == stop_reason::overrun || reason == stop_reason::device_lost) << int(reason);
  }
}

// ALSA reports failures as negative errno values, which is why the cases are negated. -EPIPE is
// its code for an overrun on a capture stream. -EIO and -ESTRPIPE have no kind of their own and
// end as backend.
TEST(AudioErrorKinds, AlsaResultsAreClassified) {
  struct Case {
    int error;
    AudioErrorKind kind;
  };
  const std::vector<Case> cases = {
      {-EAGAIN, AudioErrorKind::busy},
      {-EBUSY, AudioErrorKind::busy},
      {-ENOENT, AudioErrorKind::device_not_available},
      {-ENODEV, AudioErrorKind::device_not_available},
      {-524, AudioErrorKind::device_not_available},
      {-EPERM, AudioErrorKind::permission_denied},
      {-EACCES, AudioErrorKind::permission_denied},
      {-EINVAL, AudioErrorKind::unsupported_configuration},
      {-ENOSYS, AudioErrorKind::unsupported_operation},
      {-EPIPE, AudioErrorKind::overrun},
      {-EIO, AudioErrorKind::backend},
      {-ESTRPIPE, AudioErrorKind::backend},
  };
  for (const Case& c : cases) EXPECT_EQ(audio_error_kind_from_errno(c.error), c.kind) << c.error;
}

// A device without a description. The default direction, both, makes it count as an input device,
// which the lookup by id requires.
AudioDevice device(std::string identifier, AudioDirection direction = AudioDirection::both) {
  return AudioDevice{std::move(identifier), std::nullopt, direction};
}

// Only input devices count towards the 64. The speaker sits after mic10, so mic63 is the 65th
// entry of the list but the 64th input device, and is still found; mic64 is one too many.
TEST(ResolveInputDevice, IdsAreCheckedThenLookedUpAmongTheFirst64InputDevices) {
  FakeAudioLayer layer;
  for (int i = 0; i < 70; ++i) {
    layer.deviceList.push_back(device("mic" + std::to_string(i)));
    if (i == 10) layer.deviceList.push_back(device("speaker", AudioDirection::playback));
  }
  // Flattens the result into one string, the identifier or "code: message", so one comparison
  // covers both success and failure.
  const auto found = [&](std::optional<std::string_view> id) -> std::string {
    auto resolved = resolve_input_device(layer, id);
    return resolved ? resolved->identifier : resolved.error().code + ": " + resolved.error().message;
  };
  const std::string gone = "microphone_unavailable: That microphone is no longer available. Choose another microphone.";
  const std::string invalid = "invalid_microphone: Choose an available microphone.";
  // An upper-case digest passes the format check but matches no device, so it is reported as gone
  // rather than invalid: the comparison is case-sensitive.
  std::string upper = device_id_digest("mic3");
  // toupper is undefined for negative values other than EOF, and plain char may be signed, hence
  // the cast.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  EXPECT_EQ(found(std::nullopt), "default");
  EXPECT_EQ(found("default"), "default");
  EXPECT_EQ(found(""), invalid);
  EXPECT_EQ(found("Default"), invalid);
  // A well-formed id is 64 hexadecimal digits. This one is a digit short, and the next has the
  // right length but ends in a non-hexadecimal letter.
  EXPECT_EQ(found(std::string(63, 'a')), invalid);
  EXPECT_EQ(found(std::string(63, 'a') + "g"), invalid);
  EXPECT_EQ(found(device_id_digest("mic3")), "mic3");
  EXPECT_EQ(found(upper), gone);
  EXPECT_EQ(found(device_id_digest("mic63")), "mic63");  // the 64th input device
  EXPECT_EQ(found(device_id_digest("mic64")), gone);     // the 65th
  EXPECT_EQ(found(device_id_digest("speaker")), gone);

  // Comes last because the earlier lookups need the default device. A missing default has its own
  // message, distinct from the one for a chosen microphone that has gone.
  layer.defaultDevice.reset();
  EXPECT_EQ(found("default"),
            "microphone_unavailable: No microphone is available. Connect a microphone and try again.");
}

// Busy and denied keep their own codes so the user can be told what to do; the other kinds tried
// here share microphone_unavailable.
TEST(ResolveInputDevice, EnumerationFailuresAreMappedByKind) {
  struct Case {
    AudioErrorKind kind;
    std::string code;
  };
  for (const Case& c : std::vector<Case>{{AudioErrorKind::busy, "microphone_busy"},
                                         {AudioErrorKind::permission_denied, "microphone_permission_denied"},
                                         {AudioErrorKind::backend, "microphone_unavailable"},
                                         {AudioErrorKind::device_not_available, "microphone_unavailable"}}) {
    FakeAudioLayer layer;
    layer.devicesError = c.kind;
    // A digest id is needed to reach devices(), the call that devicesError makes fail; the default
    // device is obtained from a different layer call.
    auto resolved = resolve_input_device(layer, device_id_digest("x"));
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error().code, c.code);
  }
}

// Covers the order of choice: the device's default if its rate and channel count are usable and it
// meets any required rate, otherwise a search of the ranges. A preferred rate beats range order:
// 48 kHz from the third range wins over 16 kHz from the second.
TEST(ChooseInputConfig, TheDefaultIsTakenWhenUsableElseTheFirstFittingRange) {
  using F = SampleFormat;
  struct Case {
    std::string name;
    std::vector<AudioConfigRange> ranges;
    std::optional<std::uint32_t> required;
    std::string expected;  // "rate/channels/format" or the error message
  };
  // The format is printed as its enumerator's number, so reordering SampleFormat changes the
  // expected strings: here 1 is s16 and 2 is s24.
  const auto text = [](const Result<StreamConfig>& config) {
    if (!config) return config.error().code + ": " + config.error().message;
    return std::to_string(config->rate) + "/" + std::to_string(config->channels) + "/" +
           std::to_string(static_cast<int>(config->format));
  };
  const std::string none =
      "microphone_format_unsupported: This microphone cannot record in a supported format. Choose another microphone.";
  const std::vector<Case> cases = {
      {"44.1 kHz stereo default", {{44'100, 44'100, 2, F::s16}}, std::nullopt, "44100/2/1"},
      {"a default above 96 kHz falls to the candidates",
       {{96'000, 192'000, 2, F::s32}, {8'000, 44'100, 1, F::s16}},
       std::nullopt,
       "44100/1/1"},
      {"the candidates in order: 48 kHz first",
       {{100'000, 192'000, 1, F::s16}, {16'000, 16'000, 1, F::f32}, {8'000, 48'000, 2, F::s16}},
       std::nullopt,
       "48000/2/1"},
      {"only 8 kHz", {{8'000, 8'000, 1, F::s16}}, std::nullopt, "8000/1/1"},
      {"a resumed 44.1 kHz recording on a 48 kHz default", {{8'000, 48'000, 1, F::s16}}, 44'100, "44100/1/1"},
      {"a required rate no range allows", {{48'000, 48'000, 1, F::s16}}, 44'100, none},
      {"33 channels everywhere", {{8'000, 96'000, 33, F::s16}}, std::nullopt, none},
      {"a 24-bit default is taken (and refused when opened)",
       {{48'000, 48'000, 2, F::s24}, {48'000, 48'000, 2, F::s16}},
       std::nullopt,
       "48000/2/2"},
  };
  for (const Case& c : cases) {
    FakeAudioLayer layer;
    // Sets the default too, because the fake layer derives it from the ranges when no override is
    // given.
    layer.ranges = c.ranges;
    EXPECT_EQ(text(choose_input_config(layer, device("mic"), c.required)), c.expected) << c.name;
  }
}

// The first 128 ranges start above the 96 kHz limit, and the only usable one is number 129, so the
// search ends without reaching it.
TEST(ChooseInputConfig, OnlyTheFirst128RangesAreSearched) {
  FakeAudioLayer layer;
  layer.ranges.assign(128, AudioConfigRange{100'000, 192'000, 1, SampleFormat::s16});
  layer.ranges.push_back(AudioConfigRange{48'000, 48'000, 1, SampleFormat::s16});
  auto config = choose_input_config(layer, device("mic"), std::nullopt);
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().code, "microphone_format_unsupported");
}

// Each layer fails at a different step: reading the default, listing the ranges, and having no
// ranges at all. The last gives microphone_unavailable, not the microphone_format_unsupported used
// when ranges exist but none fits.
TEST(ChooseInputConfig, LayerFailuresAreMappedByKind) {
  FakeAudioLayer busy;
  busy.defaultError = AudioErrorKind::busy;
  EXPECT_EQ(choose_input_config(busy, device("mic"), std::nullopt).error().code, "microphone_busy");
  FakeAudioLayer denied;
  // A 192 kHz default is too fast to be taken, which forces the search to ask for the ranges and
  // so meet their error.
  denied.defaultOverride = StreamConfig{192'000, 1, SampleFormat::s16};
  denied.rangesError = AudioErrorKind::permission_denied;
  EXPECT_EQ(choose_input_config(denied, device("mic"), std::nullopt).error().code, "microphone_permission_denied");
  FakeAudioLayer empty;
  empty.ranges.clear();
  EXPECT_EQ(choose_input_config(empty, device("mic"), std::nullopt).error().code, "microphone_unavailable");
}

// The format check comes before the layer is touched. After that, a failure may come from opening
// or from playing, and both are mapped to the same codes.
TEST(BuildInputStream, UnconvertibleFormatsAreRefusedBeforeOpeningAndOpenFailuresMapped) {
  for (const SampleFormat format :
       {SampleFormat::s24, SampleFormat::u24, SampleFormat::dsd8, SampleFormat::dsd16, SampleFormat::dsd32}) {
    FakeAudioLayer layer;
    // Fails the test if the layer is asked to open at all, so the refusal has to come from
    // build_input_stream itself.
    layer.onOpen = [] { ADD_FAILURE() << "opened"; };
    auto stream = build_input_stream(layer, device("mic"), StreamConfig{48'000, 1, format}, new_sample_channel().sender,
                                     std::make_shared<WriterStatus>());
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error().message, "Choose another microphone with a supported audio format.");
  }
  struct Case {
    AudioErrorKind kind;
    std::string code;
  };
  for (const Case& c : std::vector<Case>{{AudioErrorKind::busy, "microphone_busy"},
                                         {AudioErrorKind::permission_denied, "microphone_permission_denied"},
                                         {AudioErrorKind::unsupported_configuration, "microphone_unavailable"}}) {
    FakeAudioLayer layer;
    layer.openError = c.kind;
    auto stream = build_input_stream(layer, device("mic"), StreamConfig{48'000, 1, SampleFormat::s16},
                                     new_sample_channel().sender, std::make_shared<WriterStatus>());
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error().code, c.code);
    // Declared before the stream it opens, because the stream's destructor calls back into the
    // layer and so must run first.
    FakeAudioLayer playing;
    playing.playError = c.kind;
    auto opened = build_input_stream(playing, device("mic"), StreamConfig{48'000, 1, SampleFormat::s16},
                                     new_sample_channel().sender, std::make_shared<WriterStatus>());
    ASSERT_TRUE(opened);
    // Opening succeeds although playError is set, since the fake stream looks at that field only
    // in play().
    EXPECT_EQ(play_input_stream(**opened).error().code, c.code);
  }
}

TEST(MicrophoneNames, IdsAndDisplayNames) {
  // A literal digest fixes how ids are derived. The lookup tests call device_id_digest for their
  // ids, so they alone would not notice a change to it.
  EXPECT_EQ(device_id_digest("default"), "cb213a2c1e4e9ae468f2fa22683087f174b2c9565829c10e29b238c4a41c49c2");
  struct Case {
    std::string name;
    AudioDevice device;
    std::string expected;
  };
  // One character in two UTF-8 bytes. The limit of 200 counts characters: 250 of these, 500 bytes,
  // are cut to 200, which is 400 bytes, and no character is split.
  const std::string e_acute = "\xc3\xa9";
  std::string many_acutes;
  for (int i = 0; i < 250; ++i) many_acutes += e_acute;
  std::string two_hundred_acutes;
  for (int i = 0; i < 200; ++i) two_hundred_acutes += e_acute;
  // The name is the description up to its first line feed. A leading line feed therefore gives an
  // empty name, not the identifier, which stands in only when there is no description. Each
  // ill-formed byte is replaced separately, so two bytes give two U+FFFD.
  const std::vector<Case> cases = {
      {"two lines", {"hw:1", "USB Audio\nUSB Audio Device", AudioDirection::both}, "USB Audio"},
      {"a leading line feed", {"hw:1", "\nUSB Audio", AudioDirection::both}, ""},
      {"no description", {"plughw:2,0", std::nullopt, AudioDirection::both}, "plughw:2,0"},
      {"250 characters", {"x", std::string(250, 'a'), AudioDirection::both}, std::string(200, 'a')},
      {"250 two-byte characters", {"x", many_acutes, AudioDirection::both}, two_hundred_acutes},
      {"ill-formed bytes become U+FFFD",
       {"x", std::string("Mic \xff\xfe"), AudioDirection::both},
       "Mic \xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const Case& c : cases) EXPECT_EQ(device_display_name(c.device), c.expected) << c.name;
}

}  // namespace
}  // namespace lumivare::capture
