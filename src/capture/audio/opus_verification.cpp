/*
 * Checks an Ogg Opus stream in two independent ways. The page pass parses the raw headers and
 * lacing itself and skips the bodies, while the packet pass lets libogg check the page checksums
 * and rebuild the packets, then decodes each audio packet with libopus. Both passes carry state
 * from page to page, so bytes must arrive in file order. The packet pass takes pieces of any size,
 * and reading it from a file is only a loop around the same feed.
 */
#include "capture/audio/opus_verification.hpp"
#include "capture/audio/little_endian.hpp"

#include <fcntl.h>
#include <ogg/ogg.h>
#include <opus/opus.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "base/unique_fd.hpp"
#include "capture/audio/ogg_opus_encoder.hpp"
#include "capture/audio/wav_reader.hpp"
#include "capture/store/capture_files.hpp"

namespace lumivare::capture {
namespace {

// Page and packet counts of the longest stream, with room for the two
// header pages and the end.
constexpr std::uint64_t kPageIndexLimit = 720'003;
constexpr std::uint64_t kPacketLimit = 720'004;
constexpr std::size_t kLargestOpusFrame = 5760;  // 120 ms at 48 kHz
// Decoded samples must stay below 691,205,761: 720,006 frames of 960 give 691,205,760 and pass,
// one more frame does not.
constexpr std::uint64_t kDecodedLimit = kMaxOpusStreamSamples + 5'761;

// Zero means end of file and nothing means a real error; a read cut short by a signal is simply
// tried again. Fewer bytes than asked for may come back, so callers must use the returned count.
std::optional<std::size_t> read_fd(int fd, std::span<std::byte> out) {
  for (;;) {
    const ssize_t got = ::read(fd, out.data(), out.size());
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::nullopt;
  }
}

std::optional<UniqueFd> open_output(const std::filesystem::path& path, std::uint64_t& size) {
  auto file = open_regular_file(path, O_RDONLY, size);
  if (!file) return std::nullopt;
  return std::move(*file);
}

struct OggSync {
  ogg_sync_state state{};
  OggSync() { ogg_sync_init(&state); }
  ~OggSync() { ogg_sync_clear(&state); }
  OggSync(const OggSync&) = delete;
  OggSync& operator=(const OggSync&) = delete;
};

// The serial number is known only once the first page has arrived, so the libogg state is set up
// late, and the flag keeps the destructor from clearing one that never was.
struct OggStream {
  ogg_stream_state state{};
  bool initialised = false;
  OggStream() = default;
  ~OggStream() {
    if (initialised) ogg_stream_clear(&state);
  }
  OggStream(const OggStream&) = delete;
  OggStream& operator=(const OggStream&) = delete;
};

struct DecoderDelete {
  void operator()(OpusDecoder* decoder) const noexcept { opus_decoder_destroy(decoder); }
};

// What the packet pass has seen so far.
class PacketCheck {
 public:
  explicit PacketCheck(std::uint64_t total) : total_(total) {}

  // Packets are judged by position: the first must be the identification header, the second the
  // tags, and whatever follows is audio. The index stops at 2, and a packet after the
  // end-of-stream one is refused.
  bool accept(const ogg_packet& packet) {
    const auto* data = packet.packet;
    const auto length = static_cast<std::size_t>(packet.bytes);
    if (index_ == 0) {
      ++index_;
      // The length is tested before the bytes, which makes the fixed offsets up to 18 below valid
      // to read.
      if (packet.b_o_s == 0 || length != 19 || std::memcmp(data, "OpusHead", 8) != 0) return false;
      if (data[8] != 1 || data[9] != 1 || data[16] != 0 || data[17] != 0 || data[18] != 0) return false;
      // The pre-skip is little-endian: bytes 0x38 0x01 give 312. Added to the total, it is the
      // granule position the last packet must carry.
      const std::uint16_t pre_skip = static_cast<std::uint16_t>(data[10] | (data[11] << 8));
      final_ = pre_skip + total_;
      return true;
    }
    if (index_ == 1) {
      ++index_;
      return length >= 16 && std::memcmp(data, "OpusTags", 8) == 0;
    }
    if (ended_ || length < 1 || length > kMaxOpusPacketBytes) return false;
    // The decoder is created with the first audio packet and kept for the rest, because Opus
    // decoding depends on the packets before.
    if (!decoder_) {
      int error = OPUS_OK;
      decoder_.reset(opus_decoder_create(static_cast<opus_int32>(kOpusSampleRate), 1, &error));
      if (error != OPUS_OK || !decoder_) return false;
    }
    const int decoded = opus_decode_float(decoder_.get(), data, static_cast<opus_int32>(length), pcm_.data(),
                                          static_cast<int>(kLargestOpusFrame), 0);
    // The buffer has room for the longest packet, so one that is not 20 ms long is refused by its
    // sample count; libopus errors are negative and fail the same comparison.
    if (decoded != static_cast<int>(kOpusFrameSamples)) return false;
    decoded_ += kOpusFrameSamples;
    if (decoded_ >= kDecodedLimit) return false;
    if (packet.e_o_s != 0) {
      // With a total of 48,000 and a pre-skip of 312 the final position is 48,312. 51 frames
      // decode to 48,960 and leave 648 samples of padding, which passes; 50 frames fall short and
      // 52 leave 1,608, a whole frame too many. The first comparison must come before the
      // subtraction, which would wrap on a short stream.
      if (decoded_ < final_ || packet.granulepos < 0 || static_cast<std::uint64_t>(packet.granulepos) != final_ ||
          decoded_ - final_ >= kOpusFrameSamples) {
        return false;
      }
      ended_ = true;
    }
    return true;
  }

  // A total of zero is never complete, even when the stream itself ended properly.
  bool complete() const noexcept { return ended_ && total_ != 0; }

 private:
  std::uint64_t total_;
  std::uint64_t final_ = 0;
  std::uint64_t decoded_ = 0;
  std::size_t index_ = 0;
  bool ended_ = false;
  std::unique_ptr<OpusDecoder, DecoderDelete> decoder_;
  std::array<float, kLargestOpusFrame> pcm_{};
};

}  // namespace

bool verify_ogg_pages(const std::filesystem::path& path, std::uint64_t max_bytes) {
  std::uint64_t size = 0;
  auto file = open_output(path, size);
  if (!file || size > max_bytes) return false;
  const int fd = file->get();
  BufferedReader input([fd](std::span<std::byte> out) { return read_fd(fd, out); });

  std::uint64_t page_index = 0;
  std::uint64_t completed = 0;
  std::uint64_t in_progress_bytes = 0;
  bool in_progress = false;
  bool ended = false;
  std::uint32_t serial = 0;
  for (;;) {
    std::array<std::byte, 27> header{};
    // One byte is read alone to tell the two kinds of end apart: no byte at a page boundary is the
    // proper end of the file, while running out anywhere later is a truncated page.
    const auto first = input.read_some(std::span(header).first(1));
    if (!first) return false;
    if (*first == 0) break;
    if (ended) return false;
    if (input.read_exact(std::span(header).subspan(1)) != BufferedReader::Fill::full) return false;
    if (std::memcmp(header.data(), "OggS", 4) != 0 || header[4] != std::byte{0}) return false;
    const auto flags = std::to_integer<unsigned>(header[5]);
    if ((flags & ~7U) != 0) return false;
    const std::uint32_t page_serial = u32_le(header.data() + 14);
    if (page_index == 0) serial = page_serial;
    if (page_serial != serial || u32_le(header.data() + 18) != page_index) return false;
    // The continued flag must agree with the lacing of the page before: set exactly when that page
    // left a packet unfinished.
    if (((flags & 1U) != 0) != in_progress) return false;
    // The beginning-of-stream flag belongs on page 0 and nowhere else.
    if (((flags & 2U) != 0) != (page_index == 0)) return false;
    ++page_index;
    if (page_index >= kPageIndexLimit) return false;
    const auto segments = std::to_integer<std::size_t>(header[26]);
    if (segments == 0) return false;
    std::array<std::byte, 255> lacing{};
    if (input.read_exact(std::span(lacing).first(segments)) != BufferedReader::Fill::full) return false;
    std::uint64_t body = 0;
    for (std::size_t i = 0; i < segments; ++i) {
      const auto value = std::to_integer<unsigned>(lacing[i]);
      body += value;
      in_progress_bytes += value;
      // The count runs on across page ends, so a packet split over two pages is still measured
      // whole. A packet of 1,275 bytes has the lacing values 255 five times and then 0: the sum
      // stays at 1,275 and passes, and the 0 is what ends the packet. The header packets are held
      // to the same limit.
      if (in_progress_bytes >= kMaxOpusPacketBytes + 1) return false;
      if (value < 255) {
        ++completed;
        in_progress_bytes = 0;
        in_progress = false;
        if (completed >= kPacketLimit) return false;
      } else {
        in_progress = true;
      }
    }
    if (!input.skip(body)) return false;
    // The end flag only takes effect in the next round, where any further byte fails the file.
    ended = (flags & 4U) != 0;
  }
  return ended && !in_progress && completed > 2;
}

struct OpusPacketPass::State {
  explicit State(std::uint64_t total) : check(total) {}
  OggSync sync;
  OggStream stream;
  PacketCheck check;
  bool failed = false;

  // Every whole page buffered so far, each packet checked.
  bool take_pages() {
    for (;;) {
      ogg_page page;
      const int paged = ogg_sync_pageout(&sync.state, &page);
      if (paged == 0) return true;
      if (paged < 0) return false;  // bytes that are not a page, or a bad checksum
      if (!stream.initialised) {
        if (ogg_stream_init(&stream.state, ogg_page_serialno(&page)) != 0) return false;
        stream.initialised = true;
      }
      // A page of another stream is refused here.
      if (ogg_stream_pagein(&stream.state, &page) != 0) return false;
      for (;;) {
        ogg_packet packet;
        const int out = ogg_stream_packetout(&stream.state, &packet);
        // Zero here means that no whole packet is left, so the next page is needed; a negative
        // value reports a gap in the stream.
        if (out == 0) break;
        if (out < 0 || !check.accept(packet)) return false;
      }
    }
  }
};

OpusPacketPass::OpusPacketPass(std::uint64_t total) : state_(std::make_unique<State>(total)) {}

OpusPacketPass::~OpusPacketPass() = default;

bool OpusPacketPass::feed(std::span<const unsigned char> bytes) {
  if (state_->failed) return false;
  if (bytes.size() > static_cast<std::size_t>(LONG_MAX)) return false;
  char* buffer = ogg_sync_buffer(&state_->sync.state, static_cast<long>(bytes.size()));
  if (buffer == nullptr) return false;
  std::memcpy(buffer, bytes.data(), bytes.size());
  // Bytes short of a whole page stay buffered in the sync state and are not a fault, so pieces
  // need not line up with pages. A failure here is remembered and makes later calls and the
  // verdict false.
  state_->failed = ogg_sync_wrote(&state_->sync.state, static_cast<long>(bytes.size())) != 0 || !state_->take_pages();
  return !state_->failed;
}

bool OpusPacketPass::complete() const noexcept { return !state_->failed && state_->check.complete(); }

bool verify_opus_packets(const std::filesystem::path& path, std::uint64_t total) {
  std::uint64_t size = 0;
  auto file = open_output(path, size);
  if (!file) return false;
  OpusPacketPass pass(total);
  std::vector<unsigned char> buffer(65'536);
  for (;;) {
    const auto got = read_fd(file->get(), std::as_writable_bytes(std::span(buffer)));
    if (!got) return false;
    if (*got == 0) break;
    if (!pass.feed(std::span(buffer).first(*got))) return false;
  }
  return pass.complete();
}

}  // namespace lumivare::capture
