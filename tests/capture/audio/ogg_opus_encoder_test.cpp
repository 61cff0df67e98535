/*
 * Encodes synthesized WAV files with encode_wav_to_ogg_opus and checks the result from outside,
 * with read_pages and with the opusinfo and opusdec programs, which the machine must have. The
 * encoder tests write a WAV and pass a CaptureManifest from record_for_wav beside it, since audio
 * that differs from its record is refused. A refusal has to leave no temporary file of the
 * encoder's own. The last test drives OggPageWriter alone to pin where pages are cut.
 */
#include "capture/audio/ogg_opus_encoder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "audio_fixture.hpp"
#include "capture/audio/ogg_page_writer.hpp"

namespace lumivare::capture::testing {
namespace {

namespace fs = std::filesystem;

class EncoderTest : public ::testing::Test {
 protected:
  fs::path wav() const { return temp.path() / "audio.wav"; }
  fs::path output() const { return temp.path() / "audio.opus.0d6f8a52-3c1e-4b7a-9f10-2a4c6e8b0d13.tmp"; }

  bool temporary_left() const {
    for (const auto& entry : fs::directory_iterator(temp.path())) {
      if (entry.path().extension() == ".tmp") return true;
    }
    return false;
  }

  TempDir temp;
};

// Length after resampling to 48 kHz, rounded up so that a partial last sample counts: 1 frame at
// 44,100 Hz gives (48,000 + 44,099) / 44,100 = 2.
std::uint64_t total_at_48k(std::uint64_t frames, std::uint32_t rate) { return (frames * 48'000 + rate - 1) / rate; }

// An Ogg page header is 27 bytes plus one byte per lacing value, and the OpusHead packet holds its
// pre-skip little-endian at bytes 10 and 11. With one lacing value the packet starts at byte 28
// and the pre-skip at 38.
std::uint16_t pre_skip_of(const std::string& file) {
  const auto pages = read_pages(file);
  const std::size_t head = pages.at(0).offset + 27 + pages.at(0).lacing.size();
  return static_cast<std::uint16_t>(static_cast<unsigned char>(file[head + 10]) |
                                    (static_cast<unsigned char>(file[head + 11]) << 8));
}

// The samples of a WAV file opusdec wrote (16-bit mono).
std::vector<std::int16_t> decoded_samples(const std::string& wav_bytes) {
  const std::size_t data = wav_bytes.find("data");
  if (data == std::string::npos) return {};
  const std::uint32_t size = u32_at(wav_bytes, data + 4);
  std::vector<std::int16_t> out(size / 2);
  // The samples start 8 bytes after the tag, past its name and size. If the declared size is
  // larger than what the file holds, the copy ends with the file and the remaining samples stay
  // zero.
  std::memcpy(out.data(), wav_bytes.data() + data + 8, std::min<std::size_t>(size, wav_bytes.size() - data - 8));
  return out;
}

// The lag (in 48 kHz samples, within +-window) at which the decoded audio
// best matches the same sound computed at 48 kHz.
int best_lag(const std::vector<std::int16_t>& decoded, int window) {
  const std::size_t from = 4800;  // past the encoder's start-up
  // Leaves out the last 50 ms. The subtraction is unsigned, so the input must be longer than 2,400
  // samples; the one caller passes at least 48,000.
  const std::size_t to = decoded.size() - 2400;
  // One window of extra room on both sides keeps each lag in range: the index used below is i at
  // lag +window and i + 2 * window at lag -window. Time zero sits at index window, so a positive
  // result means the decoded sound comes late.
  std::vector<double> reference(decoded.size() + 2 * static_cast<std::size_t>(window));
  for (std::size_t i = 0; i < reference.size(); ++i) {
    reference[i] = speech_like(static_cast<double>(static_cast<std::int64_t>(i) - window) / 48'000);
  }
  int best = 0;
  double best_score = -1e300;
  for (int lag = -window; lag <= window; ++lag) {
    double score = 0;
    for (std::size_t i = from; i < to; ++i) {
      score += decoded[i] * reference[static_cast<std::size_t>(static_cast<std::int64_t>(i) - lag + window)];
    }
    if (score > best_score) {
      best_score = score;
      best = lag;
    }
  }
  return best;
}

TEST_F(EncoderTest, EncodesEveryRateAndEdgeLengthIntoFilesTheOpusToolsAccept) {
  const std::vector<std::uint32_t> rates{8'000, 11'025, 16'000, 22'050, 44'100, 48'000};
  // A packet is 960 samples at 48 kHz, so at that rate these are a single frame, one short of a
  // packet, exactly one packet, one frame over, and 50 whole packets.
  const std::vector<std::uint64_t> lengths{1, 959, 960, 961, std::uint64_t{50} * 960};
  for (const std::uint32_t rate : rates) {
    for (const std::uint64_t frames : lengths) {
      SCOPED_TRACE(::testing::Message() << rate << " Hz, " << frames << " frames");
      const std::string bytes = wav_file_bytes(rate, speech_samples(frames, rate));
      write_file(wav(), bytes);
      const CaptureManifest record = record_for_wav(bytes, rate, frames);
      // The encoder refuses an output path that already exists, so the file of the previous round
      // has to go first.
      fs::remove(output());
      auto asset = encode_wav_to_ogg_opus(wav(), output(), record);
      ASSERT_TRUE(asset) << asset.error().message;
      const std::string file = read_file(output());
      EXPECT_EQ(asset->sizeBytes, file.size());
      EXPECT_EQ(asset->sha256, sha256_hex(file));
      EXPECT_EQ(asset->sampleRate, 48'000U);
      EXPECT_EQ(asset->durationMs, record.durationMs);
      EXPECT_EQ(asset->fileName, "audio.opus");
      EXPECT_EQ(asset->contentType, "audio/ogg");
      EXPECT_EQ(read_file(wav()), bytes);

      const auto info = run_command("opusinfo '" + output().string() + "'");
      EXPECT_EQ(info.status, 0) << info.output;
      EXPECT_EQ(info.output.find("WARNING"), std::string::npos) << info.output;

      const std::uint64_t total = total_at_48k(frames, rate);
      const auto pages = read_pages(file);
      ASSERT_GE(pages.size(), 3U);
      EXPECT_EQ(pages.back().flags & 4, 4);
      // The last granule position counts the pre-skip and the real samples but not the padding of
      // the last packet, which tells a decoder where to cut. One frame at 48 kHz must end at
      // pre-skip + 1.
      EXPECT_EQ(static_cast<std::uint64_t>(pages.back().granule), pre_skip_of(file) + total);

      const fs::path decoded = temp.path() / "decoded.wav";
      const auto dec = run_command("opusdec --quiet --rate 48000 --force-wav '" + output().string() + "' '" +
                                   decoded.string() + "'");
      ASSERT_EQ(dec.status, 0) << dec.output;
      const auto samples = decoded_samples(read_file(decoded));
      EXPECT_EQ(samples.size(), total);
      // Opus itself shifts this sound by a sample or two at every rate; a
      // resampler delay left in (or dropped twice) would show as tens of
      // samples or more.
      if (frames == std::uint64_t{50} * 960) {
        EXPECT_LE(std::abs(best_lag(samples, 480)), 2);
      }
    }
  }
}

TEST_F(EncoderTest, EndsTheThirdPageAfterFiftyPacketsAtFortyEightKilohertz) {
  // 120 packets of audio fill two pages of 50 and part of a third; with the two header pages that
  // makes at least five.
  const std::uint64_t frames = std::uint64_t{120} * 960;
  const std::string bytes = wav_file_bytes(48'000, speech_samples(frames, 48'000));
  write_file(wav(), bytes);
  ASSERT_TRUE(encode_wav_to_ogg_opus(wav(), output(), record_for_wav(bytes, 48'000, frames)));
  const auto pages = read_pages(read_file(output()));
  ASSERT_GE(pages.size(), 5U);
  EXPECT_EQ(pages[0].flags, 2);
  EXPECT_EQ(pages[0].granule, 0);
  EXPECT_EQ(pages[1].granule, 0);
  EXPECT_EQ(pages[2].granule, 48'000);
  // A lacing value below 255 ends a packet, so counting those counts the packets that end on this
  // page.
  EXPECT_EQ(std::count_if(pages[2].lacing.begin(), pages[2].lacing.end(), [](auto v) { return v < 255; }), 50);
  EXPECT_EQ(pages[3].granule, 96'000);
  for (std::size_t i = 0; i < pages.size(); ++i) EXPECT_EQ(pages[i].sequence, i);
}

TEST_F(EncoderTest, ReadsChunksAroundTheDataIntoTheDigest) {
  const std::uint64_t frames = 16'000;
  // A chunk after the samples: its bytes are part of the file's digest.
  const std::string trailing = std::string("LIST") + std::string("\x05\0\0\0", 4) + "abcde" + std::string(1, '\0');
  // A chunk of odd length is padded to an even one, here five letters and a zero byte. That
  // padding is the file's last byte, so the second half of the test shows that even it is hashed.
  const std::string bytes = wav_file_bytes(16'000, speech_samples(frames, 16'000), trailing);
  write_file(wav(), bytes);
  auto asset = encode_wav_to_ogg_opus(wav(), output(), record_for_wav(bytes, 16'000, frames));
  ASSERT_TRUE(asset) << asset.error().message;

  // The same chunk, digested without its last byte, no longer matches.
  fs::remove(output());
  CaptureManifest record = record_for_wav(bytes, 16'000, frames);
  record.mediaSha256 = sha256_hex(bytes.substr(0, bytes.size() - 1));
  EXPECT_FALSE(encode_wav_to_ogg_opus(wav(), output(), record));
  EXPECT_FALSE(temporary_left());
}

TEST_F(EncoderTest, RefusesWhatIsNotTheRecordedAudioAndLeavesNothingBehind) {
  const std::uint64_t frames = 1600;
  const auto samples = speech_samples(frames, 16'000);
  const std::string good = wav_file_bytes(16'000, samples);
  // Puts a changed header before the good samples, which start at byte 44. data_size is set here
  // whatever the case passes, so the header declares 1600 * 2 = 3200 bytes.
  const auto with_header = [&](WavFormat format) {
    format.data_size = static_cast<std::uint32_t>(frames * 2);
    return wav_header(format) + good.substr(44);
  };
  struct Case {
    const char* name;
    std::string bytes;
    std::function<void(CaptureManifest&)> change;
  };
  // The two cases with a rate out of range change the record too, so header and record still agree
  // on the rate. The short data case declares 3200 bytes but loses the last sample, and the final
  // case cuts out bytes 12 to 35, the fmt chunk.
  const std::vector<Case> cases{
      {"stereo", with_header({.channels = 2}), {}},
      {"8-bit", with_header({.bits = 8}), {}},
      {"float", with_header({.format = 3}), {}},
      {"24-bit", with_header({.bits = 24}), {}},
      {"rate below 8 kHz", with_header({.rate = 7'999}), [](CaptureManifest& r) { r.sampleRate = 7'999; }},
      {"rate above 96 kHz", with_header({.rate = 96'001}), [](CaptureManifest& r) { r.sampleRate = 96'001; }},
      {"rate other than the record's", good, [](CaptureManifest& r) { r.sampleRate = 22'050; }},
      {"duration one off", good, [](CaptureManifest& r) { r.durationMs += 1; }},
      {"digest differs", good, [](CaptureManifest& r) { r.mediaSha256 = std::string(64, '0'); }},
      {"no digest", good, [](CaptureManifest& r) { r.mediaSha256.reset(); }},
      {"size differs", good, [](CaptureManifest& r) { r.sizeBytes += 2; }},
      {"no samples", wav_file_bytes(16'000, {}), [](CaptureManifest& r) { r.durationMs = 0; }},
      {"data shorter than declared", with_header({.data_size = 0}).substr(0, good.size() - 2), {}},
      {"not RIFF", with_header({.riff = "RIFX"}), {}},
      {"data before fmt", good.substr(0, 12) + good.substr(36), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(wav(), c.bytes);
    CaptureManifest record = record_for_wav(c.bytes, 16'000, frames);
    if (c.change) c.change(record);
    auto asset = encode_wav_to_ogg_opus(wav(), output(), record);
    ASSERT_FALSE(asset);
    EXPECT_EQ(asset.error().code, "compression_failed");
    EXPECT_FALSE(temporary_left());
    EXPECT_EQ(read_file(wav()), c.bytes);
  }
}

TEST_F(EncoderTest, NeverOpensAnExistingTemporaryFile) {
  const std::string bytes = wav_file_bytes(16'000, speech_samples(1600, 16'000));
  write_file(wav(), bytes);
  write_file(output(), "someone else's");
  EXPECT_FALSE(encode_wav_to_ogg_opus(wav(), output(), record_for_wav(bytes, 16'000, 1600)));
  // Cleaning up after a failure must not touch a file this call did not create.
  EXPECT_EQ(read_file(output()), "someone else's");
}

TEST_F(EncoderTest, StopsAtTheOutputLimitAndRemovesTheTemporaryFile) {
  const std::string bytes = wav_file_bytes(48'000, speech_samples(48'000, 48'000));
  write_file(wav(), bytes);
  auto asset = encode_wav_to_ogg_opus(wav(), output(), record_for_wav(bytes, 48'000, 48'000),
                                      EncoderLimits{.max_output_bytes = 2'000});
  ASSERT_FALSE(asset);
  EXPECT_EQ(asset.error().code, "compression_failed");
  EXPECT_FALSE(temporary_left());
}

// Pages end only where asked and at 255 lacing values, whatever the size
// of their bodies.
TEST(OggPageWriterTest, CutsPagesOnlyAtTwoHundredFiftyFiveLacingValues) {
  struct Case {
    std::size_t packet_bytes;
    std::vector<std::size_t> lacing_per_page;
  };
  // The first packet has the beginning-of-stream page to itself; 1275
  // bytes are five lacing values of 255 and a closing 0.
  const std::vector<Case> cases{{1275, {1, 255, 45}}, {120, {1, 50}}};
  // A packet of 1275 bytes has six lacing values, 300 for all 50 packets: 255 on one page and 45
  // on the next. A packet of 120 bytes has one, so all 50 share a page.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.packet_bytes);
    std::string file;
    OggPageWriter writer(0x12345678U, [&file](std::span<const unsigned char> bytes) {
      file.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      return true;
    });
    ASSERT_TRUE(writer.ready());
    const std::vector<unsigned char> head(19, 0x48);
    ASSERT_TRUE(writer.write(head, 0, true, false));
    const std::vector<unsigned char> packet(c.packet_bytes, 0x5A);
    // The third argument ends the page after this packet. Only the head and packet 50 ask for it,
    // so a cut in between comes from the limit of 255.
    for (int i = 1; i <= 50; ++i) ASSERT_TRUE(writer.write(packet, std::uint64_t{960} * i, i == 50, false));
    const auto pages = read_pages(file);
    ASSERT_EQ(pages.size(), c.lacing_per_page.size());
    for (std::size_t i = 0; i < pages.size(); ++i) EXPECT_EQ(pages[i].lacing.size(), c.lacing_per_page[i]);
    EXPECT_EQ(pages.back().granule, 48'000);
    // Only the larger packets reach a third page: 255 is 42 * 6 + 3, so packet 43 is split after
    // three of its lacing values.
    if (pages.size() > 2) {
      EXPECT_EQ(pages[2].flags & 1, 1);  // the cut packet continues
    }
  }
}

}  // namespace
}  // namespace lumivare::capture::testing
