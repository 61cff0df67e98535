/*
 * Reads a WAV file front to back through three layers. HashingReader takes bytes from the
 * descriptor and adds them to the digest, BufferedReader hands them out in the sizes asked for,
 * and WavReader parses the header and then delivers samples. Nothing seeks, so skipped bytes pass
 * through the source too. The header must be read before the samples, and the BufferedReader must
 * outlive the WavReader that points to it.
 */
#include "capture/audio/wav_reader.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>

namespace lumivare::capture {
namespace {

std::uint16_t u16_le(const std::byte* bytes) noexcept {
  return static_cast<std::uint16_t>(std::to_integer<unsigned>(bytes[0]) | (std::to_integer<unsigned>(bytes[1]) << 8));
}

// Starts at the highest byte: 01 02 00 00 gives 0x0201, which is 513.
std::uint32_t u32_le(const std::byte* bytes) noexcept {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | std::to_integer<std::uint32_t>(bytes[i]);
  return value;
}

bool tag_is(const std::byte* bytes, const char (&tag)[5]) noexcept { return std::memcmp(bytes, tag, 4) == 0; }

}  // namespace

// May return fewer bytes than asked for. Only a signal is retried here, and only the bytes
// received enter the digest and the total.
std::optional<std::size_t> HashingReader::read(std::span<std::byte> out) {
  for (;;) {
    const ssize_t got = ::read(fd_, out.data(), out.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    const auto count = static_cast<std::size_t>(got);
    digest_.update(out.first(count));
    total_ += count;
    return count;
  }
}

BufferedReader::BufferedReader(ByteSource source, std::size_t capacity)
    : source_(std::move(source)), buffer_(capacity) {}

// Called once the buffer is used up, as it discards the contents. False means the end or an error,
// told apart by failed_; after an error the source is not asked again.
bool BufferedReader::refill() {
  if (failed_) return false;
  position_ = 0;
  filled_ = 0;
  auto got = source_(buffer_);
  if (!got) {
    failed_ = true;
    return false;
  }
  filled_ = *got;
  return filled_ > 0;
}

std::optional<std::size_t> BufferedReader::read_some(std::span<std::byte> out) {
  if (out.empty()) return 0;
  if (position_ == filled_ && !refill()) {
    if (failed_) return std::nullopt;
    return 0;
  }
  const std::size_t count = std::min(out.size(), filled_ - position_);
  std::memcpy(out.data(), buffer_.data() + position_, count);
  position_ += count;
  return count;
}

// Repeats short reads until `out` is full. On `end` or `error` the bytes already copied stay
// consumed.
BufferedReader::Fill BufferedReader::read_exact(std::span<std::byte> out) {
  while (!out.empty()) {
    auto got = read_some(out);
    if (!got) return Fill::error;
    if (*got == 0) return Fill::end;
    out = out.subspan(*got);
  }
  return Fill::full;
}

bool BufferedReader::skip(std::uint64_t count) {
  while (count > 0) {
    if (position_ == filled_ && !refill()) return false;
    // Compared in 64 bits, so a large count is not cut short before the minimum is taken.
    const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(count, filled_ - position_));
    position_ += step;
    count -= step;
  }
  return true;
}

// Drops what is buffered, then refills until nothing comes; failed_ tells a clean end from an
// error.
bool BufferedReader::drain() {
  position_ = filled_;
  while (refill()) position_ = filled_;
  return !failed_;
}

// remaining_ is computed from format_, so format_ must stay declared before it.
WavReader::WavReader(BufferedReader& input, WavFormat format) noexcept
    : input_(&input), format_(format), remaining_(frames()) {}

// Sample widths round up to whole bytes: 12 bits take 2. For 16-bit mono, 96001 data bytes give
// 48000 frames and the odd byte is ignored. No channels or no bits gives 0 instead of a division
// by zero.
std::uint64_t WavReader::frames() const noexcept {
  const std::uint32_t frame_bytes =
      static_cast<std::uint32_t>(format_.channels) * ((static_cast<std::uint32_t>(format_.bitsPerSample) + 7) / 8);
  return frame_bytes == 0 ? 0 : format_.dataBytes / frame_bytes;
}

std::optional<WavReader> WavReader::read_header(BufferedReader& input) {
  std::array<std::byte, 12> riff{};
  if (input.read_exact(riff) != BufferedReader::Fill::full) return std::nullopt;
  if (!tag_is(riff.data(), "RIFF") || !tag_is(riff.data() + 8, "WAVE")) return std::nullopt;

  std::optional<WavFormat> format;
  for (;;) {
    std::array<std::byte, 8> chunk{};
    if (input.read_exact(chunk) != BufferedReader::Fill::full) return std::nullopt;
    const std::uint32_t size = u32_le(chunk.data() + 4);
    if (tag_is(chunk.data(), "data")) {
      if (!format) return std::nullopt;
      format->dataBytes = size;
      return WavReader(input, *format);
    }
    // Chunks are padded to an even length.
    const std::uint64_t padded = static_cast<std::uint64_t>(size) + (size & 1U);
    if (tag_is(chunk.data(), "fmt ")) {
      // A second "fmt " chunk is refused, as is one shorter than the 16 bytes read below.
      if (format || size < 16) return std::nullopt;
      std::array<std::byte, 16> body{};
      if (input.read_exact(body) != BufferedReader::Fill::full) return std::nullopt;
      format = WavFormat{.formatTag = u16_le(body.data()),
                         .channels = u16_le(body.data() + 2),
                         .sampleRate = u32_le(body.data() + 4),
                         .bitsPerSample = u16_le(body.data() + 14),
                         .dataBytes = 0};
      // Steps over any extension: a size of 18 leaves 2 bytes to skip.
      if (!input.skip(padded - 16)) return std::nullopt;
      continue;
    }
    if (!input.skip(padded)) return std::nullopt;
  }
}

// remaining_ drops only after a full read. A failed read may already have consumed input, so the
// position in the data is then lost.
std::optional<std::size_t> WavReader::read_samples(std::span<std::int16_t> out) {
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), remaining_));
  if (wanted == 0) return 0;
  auto bytes = std::as_writable_bytes(out.first(wanted));
  if (input_->read_exact(bytes) != BufferedReader::Fill::full) return std::nullopt;
  // The file is little-endian, as is every machine this runs on; convert
  // anyway so the reader does not depend on it.
  if constexpr (std::endian::native != std::endian::little) {
    for (auto& sample : out.first(wanted)) {
      const auto raw = static_cast<std::uint16_t>(sample);
      sample = static_cast<std::int16_t>(static_cast<std::uint16_t>((raw >> 8) | (raw << 8)));
    }
  }
  remaining_ -= wanted;
  return wanted;
}

}  // namespace lumivare::capture
