/*
 * Breaks copies of one good Ogg Opus file and expects the checkers to refuse them.
 * verify_ogg_pages looks at page structure and the size limit, verify_opus_packets at checksums,
 * headers and the decoded length, and PacketVerifierThread does packet checks on its own thread as
 * pages are handed over. The file is encoded once in SetUpTestSuite and shared, so tests edit
 * copies and leave the original alone.
 */
#include "capture/audio/opus_verification.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <span>

#include "base/crypto.hpp"
#include "capture/audio/packet_verifier_thread.hpp"

#include "audio_fixture.hpp"
#include "capture/audio/ogg_opus_encoder.hpp"

namespace lumivare::capture::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kFrames = std::uint64_t{2} * 48'000;

// One good file, encoded once, and copies of it broken by hand.
class VerificationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new TempDir();
    const std::string bytes = wav_file_bytes(48'000, speech_samples(kFrames, 48'000));
    write_file(folder->path() / "audio.wav", bytes);
    auto asset = encode_wav_to_ogg_opus(folder->path() / "audio.wav", folder->path() / "good.opus",
                                        record_for_wav(bytes, 48'000, kFrames));
    ASSERT_TRUE(asset);
    good = new std::string(read_file(folder->path() / "good.opus"));
  }
  static void TearDownTestSuite() {
    delete good;
    delete folder;
  }

  // Each call overwrites the same file, so a returned path holds the given bytes only until the
  // next call.
  static fs::path with(const std::string& bytes) {
    fs::path path = folder->path() / "broken.opus";
    write_file(path, bytes);
    return path;
  }

  static TempDir* folder;
  static std::string* good;
};

TempDir* VerificationTest::folder = nullptr;
std::string* VerificationTest::good = nullptr;

using Edit = std::function<void(std::string&, const std::vector<OggPageView>&)>;

// The page positions passed to edit come from the unbroken file and are not read again after a
// change.
struct BrokenCase {
  const char* name;
  Edit edit;
};

// Byte 5 of an Ogg page header holds the flags: 1 for a continued packet, 2 for the beginning of
// the stream, 4 for its end. The page checksum is left as it was.
void set_flags(std::string& file, const OggPageView& page, std::uint8_t flags) {
  file[page.offset + 5] = static_cast<char>(flags);
}

TEST_F(VerificationTest, AcceptsTheEncodersOwnFile) {
  EXPECT_TRUE(verify_ogg_pages(with(*good), kMaxOptimizedBytes));
  EXPECT_TRUE(verify_opus_packets(with(*good), kFrames));
}

TEST_F(VerificationTest, PageStructureRefusesEveryBrokenRule) {
  const std::vector<BrokenCase> cases{
      {"capture pattern", [](std::string& f, const auto& p) { f[p[1].offset] = 'X'; }},
      {"version", [](std::string& f, const auto& p) { f[p[1].offset + 4] = 1; }},
      {"unknown flag", [](std::string& f, const auto& p) { set_flags(f, p[2], p[2].flags | 8); }},
      {"serial", [](std::string& f, const auto& p) { f[p[2].offset + 14] ^= 1; }},
      {"sequence", [](std::string& f, const auto& p) { f[p[2].offset + 18] ^= 1; }},
      {"continued without a packet in progress", [](std::string& f, const auto& p) { set_flags(f, p[2], 1); }},
      {"beginning of stream again", [](std::string& f, const auto& p) { set_flags(f, p[1], 2); }},
      {"no beginning of stream", [](std::string& f, const auto& p) { set_flags(f, p[0], 0); }},
      {"no segments", [](std::string& f, const auto& p) { f[p[2].offset + 26] = 0; }},
      {"byte after the end", [](std::string& f, const auto&) { f.push_back('\0'); }},
      {"no end of stream", [](std::string& f, const auto& p) { set_flags(f, p.back(), 0); }},
      {"cut inside the last page", [](std::string& f, const auto&) { f.pop_back(); }},
      {"only the two header packets",
       [](std::string& f, const auto& p) {
         // Cutting at the third page leaves only the headers; marking the second page as the end
         // of the stream gives the file a proper ending, so what it lacks is audio.
         f.resize(p[2].offset);
         set_flags(f, p[1], 4);
       }},
  };
  const auto pages = read_pages(*good);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = *good;
    c.edit(file, pages);
    EXPECT_FALSE(verify_ogg_pages(with(file), kMaxOptimizedBytes));
  }
  EXPECT_FALSE(verify_ogg_pages(with(*good), good->size() - 1));
}

TEST_F(VerificationTest, PacketPassRefusesWrongHeadersAndLengths) {
  const auto body = [](const OggPageView& page) { return page.offset + 27 + page.lacing.size(); };
  // Offsets count from the start of the packet: in OpusHead, 8 is the version, 9 the channel
  // count, 16 the low byte of the output gain and 18 the mapping family. The last case works on
  // the page header instead, where the granule position starts at byte 6.
  const std::vector<BrokenCase> cases{
      {"two channels", [&](std::string& f, const auto& p) { f[body(p[0]) + 9] = 2; }},
      {"head version", [&](std::string& f, const auto& p) { f[body(p[0]) + 8] = 2; }},
      {"output gain", [&](std::string& f, const auto& p) { f[body(p[0]) + 16] = 1; }},
      {"mapping family", [&](std::string& f, const auto& p) { f[body(p[0]) + 18] = 1; }},
      {"tags name", [&](std::string& f, const auto& p) { f[body(p[1]) + 7] = 'z'; }},
      {"final granule", [](std::string& f, const auto& p) { f[p.back().offset + 6] ^= 1; }},
  };
  const auto pages = read_pages(*good);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = *good;
    c.edit(file, pages);
    // Checksums are computed again after the edit, so the refusal has to come from the changed
    // field and not from the checksum.
    for (const auto& page : pages) fix_page_crc(file, page);
    EXPECT_FALSE(verify_opus_packets(with(file), kFrames));
  }
  // A checksum that does not match its page.
  std::string file = *good;
  file[body(pages[2]) + 3] ^= 0x40;
  EXPECT_FALSE(verify_opus_packets(with(file), kFrames));
  // Another length than the one encoded.
  EXPECT_FALSE(verify_opus_packets(with(*good), kFrames + 1));
  EXPECT_FALSE(verify_opus_packets(with(*good), kFrames + 960));
}

// The file's pages one by one, as the encoder hands them over.
std::vector<std::span<const unsigned char>> page_spans(const std::string& file) {
  // The spans point into the string's own memory, so it has to outlive them and stay unchanged.
  std::vector<std::span<const unsigned char>> spans;
  const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
  for (const OggPageView& page : read_pages(file)) spans.emplace_back(bytes + page.offset, page.size);
  return spans;
}

// Returns the digest from finish(), or nothing if a page is refused or finish() fails. The checks
// run on another thread, so the same fault may show at a later hand-over or only at the end; both
// give nothing.
std::optional<std::string> verify_beside(const std::string& file, std::uint64_t total, std::size_t queue_bytes) {
  PacketVerifierThread verifier(total, queue_bytes);
  for (const auto page : page_spans(file)) {
    if (!verifier.hand_over(page)) return std::nullopt;
  }
  return verifier.finish();
}

TEST_F(VerificationTest, TheThreadBesideTheEncoderDecodesWhatTheFilePassDecodes) {
  const auto pages = read_pages(*good);
  const auto body = [](const OggPageView& page) { return page.offset + 27 + page.lacing.size(); };
  // One byte is less than any page, so the first round also proves that a page larger than the
  // whole queue is still taken.
  for (const std::size_t queue : {std::size_t{1}, PacketVerifierThread::kQueueBytes}) {
    SCOPED_TRACE(queue);
    EXPECT_EQ(verify_beside(*good, kFrames, queue), sha256_hex(*good));
    // A page whose bytes changed after its checksum was computed.
    std::string corrupted = *good;
    corrupted[body(pages[pages.size() / 2]) + 5] ^= 0x10;
    EXPECT_FALSE(verify_beside(corrupted, kFrames, queue));
    // A consistent page with the wrong final granule position.
    std::string granule = *good;
    granule[pages.back().offset + 6] ^= 1;
    fix_page_crc(granule, pages.back());
    EXPECT_FALSE(verify_beside(granule, kFrames, queue));
    EXPECT_FALSE(verify_beside(*good, kFrames + 960, queue));
    // The stream cut short.
    EXPECT_FALSE(verify_beside(good->substr(0, pages.back().offset), kFrames, queue));
  }
}

TEST_F(VerificationTest, AFaultFoundBesideStopsTheEncoderAndAnEncoderThatGivesUpEndsTheThread) {
  const auto pages = page_spans(*good);
  {
    // Not a page: the hand-overs fail soon after, and stay failed.
    PacketVerifierThread verifier(kFrames, 1);
    const std::vector<unsigned char> garbage(64, 'x');
    // Accepted because the hand-over does not wait for the bytes to be checked; the fault shows
    // only in later calls.
    ASSERT_TRUE(verifier.hand_over(garbage));
    std::size_t accepted = 0;
    for (const auto page : pages) {
      if (!verifier.hand_over(page)) break;
      ++accepted;
    }
    // With a queue of one byte, at most one page may still slip in before the fault is known.
    EXPECT_LE(accepted, 1U);
    EXPECT_FALSE(verifier.hand_over(pages[0]));
    EXPECT_FALSE(verifier.finish());
  }
  {
    // The encoder gives up halfway: the verifier is destroyed with pages
    // still queued, and its thread is joined.
    PacketVerifierThread verifier(kFrames);
    for (std::size_t i = 0; i < pages.size() / 2; ++i) ASSERT_TRUE(verifier.hand_over(pages[i]));
  }
  {
    // Finished once; nothing is taken after that.
    PacketVerifierThread verifier(kFrames);
    // Every page is taken and finish() succeeds first, so the refusals after it come from having
    // finished and not from a fault.
    for (const auto page : pages) ASSERT_TRUE(verifier.hand_over(page));
    EXPECT_TRUE(verifier.finish());
    EXPECT_FALSE(verifier.hand_over(pages[0]));
    EXPECT_FALSE(verifier.finish());
  }
}

}  // namespace
}  // namespace lumivare::capture::testing
