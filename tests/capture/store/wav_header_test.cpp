/*
 * Checks repair_wav_header, which rewrites the size fields of a WAV file from its real length, and
 * check_recovered_wav, which reads the sample rate back from a header. The tests put bytes at the
 * fixture's path, call one of the two, and often read the file again, so a refused repair is
 * judged by the untouched file as well as by its result. The header is 44 bytes long, with the
 * RIFF size at offset 4 and the data size at offset 40. Samples are 16-bit mono, so two bytes make
 * one frame.
 */
#include "capture/store/wav_header.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/store/capture_files.hpp"
#include "store_test_support.hpp"

namespace lumivare::capture {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::u32_at;
using testing::wav_header;
using testing::write_file;

class WavHeaderTest : public ::testing::Test {
 protected:
  TempDir temp;
  // Must stay declared after temp: members are initialised in declaration order, and this path is
  // built from temp.path().
  std::filesystem::path wav = temp.path() / "audio.wav";
};

// The length kept is 44 plus whole frames. With 1001 sample bytes there are 500 frames, so the odd
// last byte is cut, the file ends at 1044, and the fields read 1036 and 1000. A header with no
// samples is still a success, with zero frames.
TEST_F(WavHeaderTest, RepairWritesTheSizesOfWhatTheFileHolds) {
  struct Case {
    std::uint64_t samples_bytes;
    std::uint64_t expected_length;
    std::uint64_t expected_frames;
  };
  for (const Case& c : std::vector<Case>{{0, 44, 0}, {1, 44, 0}, {1000, 1044, 500}, {1001, 1044, 500}}) {
    // A header with stale sizes, as a writer that died leaves it.
    write_file(wav, wav_header({.rate = 48000, .riff_size = 36, .data_size = 0}) +
                        std::string(static_cast<std::size_t>(c.samples_bytes), '\x11'));
    auto snapshot = repair_wav_header(wav, 48000);
    ASSERT_TRUE(snapshot) << c.samples_bytes;
    const std::string bytes = read_file(wav);
    EXPECT_EQ(bytes.size(), c.expected_length);
    EXPECT_EQ(u32_at(bytes, 4), c.expected_length - 8);
    EXPECT_EQ(u32_at(bytes, 40), c.expected_length - 44);
    EXPECT_EQ(snapshot->frames, c.expected_frames);
    EXPECT_EQ(snapshot->bytes, c.expected_length);
    EXPECT_EQ(snapshot->inputLevel, 0.0F);
    EXPECT_EQ(snapshot->stopReason, stop_reason::none);
    EXPECT_FALSE(snapshot->finished);
  }
}

TEST_F(WavHeaderTest, RepairIgnoresRiffSizeByteRateAndBlockAlign) {
  std::string header = wav_header({.rate = 16000, .riff_size = 0xdeadbeef});
  header[28] = 'x';  // byte rate
  header[32] = 'y';  // block align
  write_file(wav, header + "abcd");
  ASSERT_TRUE(repair_wav_header(wav, 16000));
  // 44 header bytes and 4 sample bytes make 48; the RIFF size leaves out the first 8, which gives
  // 40.
  EXPECT_EQ(u32_at(read_file(wav), 4), 40U);
}

TEST_F(WavHeaderTest, RepairLeavesAFileWithABadHeaderUntouched) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::string samples(100, '\x22');
  const std::vector<Case> cases = {
      {"two channels", wav_header({.rate = 16000, .channels = 2}) + samples},
      {"24 bits", wav_header({.rate = 16000, .bits = 24}) + samples},
      {"another rate", wav_header({.rate = 44100}) + samples},
      {"float format", wav_header({.rate = 16000, .format = 3}) + samples},
      {"a longer fmt chunk", wav_header({.rate = 16000, .fmt_size = 18}) + samples},
      {"another chunk before data", wav_header({.rate = 16000, .data_tag = "LIST"}) + samples},
      {"big-endian RIFX", wav_header({.rate = 16000, .riff = "RIFX"}) + samples},
      {"shorter than a header", wav_header({.rate = 16000}).substr(0, 43)},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    write_file(wav, c.bytes);
    auto repaired = repair_wav_header(wav, 16000);
    ASSERT_FALSE(repaired) << c.name;
    EXPECT_EQ(repaired.error().code, "capture_storage_unavailable");
    // Comparing the whole content shows that neither a size field nor the tail is changed before
    // the header has passed its checks.
    EXPECT_EQ(read_file(wav), c.bytes) << c.name;
  }
}

TEST_F(WavHeaderTest, RepairRefusesLinksFoldersAndMissingFiles) {
  write_file(temp.path() / "real.wav", wav_header({.rate = 16000}) + "ab");
  // The link points at a file with an acceptable header, so the refusal comes from the link
  // itself; the last check would show a write that went through it.
  std::filesystem::create_symlink(temp.path() / "real.wav", wav);
  std::filesystem::create_directory(temp.path() / "folder.wav");
  for (const auto& path : {wav, temp.path() / "folder.wav", temp.path() / "missing.wav"}) {
    EXPECT_FALSE(repair_wav_header(path, 16000)) << path;
  }
  EXPECT_EQ(read_file(temp.path() / "real.wav"), wav_header({.rate = 16000}) + "ab");
}

TEST_F(WavHeaderTest, RepairAcceptsOneGibibyteAndRefusesOneByteMore) {
  const std::string header = wav_header({.rate = 48000});
  // A sparse file has the full length without its blocks being written, which keeps a test at the
  // size limit cheap.
  testing::make_sparse_file(wav, header, kMaxCaptureFileBytes);
  auto repaired = repair_wav_header(wav, 48000);
  ASSERT_TRUE(repaired);
  EXPECT_EQ(repaired->frames, (kMaxCaptureFileBytes - 44) / 2);
  EXPECT_EQ(u32_at(testing::read_prefix(wav, 44), 40), kMaxCaptureFileBytes - 44);

  testing::make_sparse_file(wav, header, kMaxCaptureFileBytes + 1);
  EXPECT_FALSE(repair_wav_header(wav, 48000));
  // The refused file is one odd byte over the limit, and that byte must not be trimmed to make it
  // fit.
  EXPECT_EQ(std::filesystem::file_size(wav), kMaxCaptureFileBytes + 1);
}

// Permission bits do not hold back root, so the repair runs as an unprivileged user. The odd "abc"
// tail would have to be cut to "ab", so unchanged bytes prove that nothing was written.
TEST_F(WavHeaderTest, RepairOfAReadOnlyFileFailsAsAnUnprivilegedUser) {
  const std::string bytes = wav_header({.rate = 16000}) + "abc";
  write_file(wav, bytes);
  testing::give_to_unprivileged(temp.path());
  ::chmod(temp.path().c_str(), 0755);
  ::chmod(wav.c_str(), 0444);
  EXPECT_EQ(testing::run_unprivileged([&] { return !repair_wav_header(wav, 16000); }), 0);
  EXPECT_EQ(read_file(wav), bytes);
}

// Rates from 8000 to 96000 are accepted, both ends included; 7999 and 96001 fall just outside.
TEST_F(WavHeaderTest, CheckRecoveredWavReadsTheRateOnly) {
  struct Case {
    std::string bytes;
    std::optional<std::uint32_t> rate;
  };
  const std::vector<Case> cases = {
      {wav_header({.rate = 16000}), 16000},
      {wav_header({.rate = 8000}), 8000},
      {wav_header({.rate = 96000}), 96000},
      // Nothing but the tags and the rate is examined.
      {wav_header({.rate = 22050, .channels = 2, .bits = 24, .data_tag = "LIST"}), 22050},
      {wav_header({.rate = 7999}), std::nullopt},
      {wav_header({.rate = 96001}), std::nullopt},
      {wav_header({.rate = 16000, .riff = "RIFX"}), std::nullopt},
      {wav_header({.rate = 16000}).substr(0, 43), std::nullopt},
  };
  for (const Case& c : cases) {
    write_file(wav, c.bytes);
    auto rate = check_recovered_wav(wav);
    EXPECT_EQ(rate ? std::optional<std::uint32_t>(*rate) : std::nullopt, c.rate);
  }
  // The path has to be free first, because create_symlink fails on an existing name.
  std::filesystem::remove(wav);
  write_file(temp.path() / "real.wav", wav_header({.rate = 16000}));
  std::filesystem::create_symlink(temp.path() / "real.wav", wav);
  EXPECT_FALSE(check_recovered_wav(wav));
}

}  // namespace
}  // namespace lumivare::capture
