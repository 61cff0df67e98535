/*
 * Builds, checks and repairs the fixed header in front of a recording's samples. A new header
 * starts with both sizes 0, and write_wav_sizes fills them in once the amount of audio is known.
 * After an interruption, repair_wav_header derives that amount from the file's length instead of
 * trusting the stored sizes. All multi-byte numbers pass through the byte helpers, so the result
 * does not depend on the machine's byte order.
 */
#include "capture/store/wav_header.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "base/errors.hpp"
#include "base/fd_io.hpp"
#include "base/pass_on.hpp"
#include "capture/store/capture_files.hpp"

namespace lumivare::capture {
namespace {

using Header = std::array<unsigned char, kWavHeaderBytes>;

bool read_header(int fd, Header& header) { return pread_exact(fd, header.data(), header.size(), 0); }

bool write_at(int fd, const unsigned char* data, std::size_t size, off_t offset) {
  return pwrite_all(fd, data, size, offset) == size;
}

bool tag_at(const Header& header, std::size_t offset, std::string_view tag) {
  return std::memcmp(header.data() + offset, tag.data(), tag.size()) == 0;
}

std::uint16_t u16_at(const Header& header, std::size_t offset) {
  return static_cast<std::uint16_t>(header[offset] | (header[offset + 1] << 8));
}

std::uint32_t u32_at(const Header& header, std::size_t offset) {
  // Each byte is widened to unsigned before its shift, so a top byte of 0x80 or more does not end
  // up in the sign bit of an int. Bytes 80 BB 00 00 give 48000.
  return static_cast<std::uint32_t>(header[offset]) | (static_cast<std::uint32_t>(header[offset + 1]) << 8) |
         (static_cast<std::uint32_t>(header[offset + 2]) << 16) |
         (static_cast<std::uint32_t>(header[offset + 3]) << 24);
}

std::array<unsigned char, 4> little_endian(std::uint32_t value) {
  return {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
          static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
}

// The format block's length at 16 must be 16, because that is what puts "data" at 20 + 16 = 36 and
// the samples at 44. The two stored sizes are left out of the test, as they are what a repair
// replaces.
bool is_canonical_header(const Header& header, std::uint32_t expected_rate) {
  return tag_at(header, 0, "RIFF") && tag_at(header, 8, "WAVEfmt ") && u32_at(header, 16) == 16 &&
         u16_at(header, 20) == 1 && u16_at(header, 22) == 1 && u32_at(header, 24) == expected_rate &&
         u16_at(header, 34) == 16 && tag_at(header, 36, "data");
}

}  // namespace

std::array<unsigned char, kWavHeaderBytes> encode_wav_header(std::uint32_t rate) {
  // Zero filling supplies both sizes and the high bytes of the 16-bit fields, of which only the
  // low byte is set below.
  Header header{};
  const auto put = [&](std::size_t offset, std::string_view bytes) {
    std::memcpy(header.data() + offset, bytes.data(), bytes.size());
  };
  const auto put32 = [&](std::size_t offset, std::uint32_t value) {
    const auto bytes = little_endian(value);
    std::memcpy(header.data() + offset, bytes.data(), bytes.size());
  };
  put(0, "RIFF");
  put(8, "WAVEfmt ");
  put32(16, 16);
  header[20] = 1;  // PCM
  header[22] = 1;  // one channel
  put32(24, rate);
  // Bytes per second, two for each mono sample: 48000 Hz gives 96000.
  put32(28, rate * 2);
  header[32] = 2;   // block align
  header[34] = 16;  // bits per sample
  put(36, "data");
  return header;
}

bool write_wav_sizes(int fd, std::uint64_t data_bytes) {
  // At most 1 GiB, so both sizes fit their 32-bit fields.
  const auto riff_size = little_endian(static_cast<std::uint32_t>(data_bytes + 36));
  const auto data_size = little_endian(static_cast<std::uint32_t>(data_bytes));
  // The RIFF size leaves out its own first 8 bytes, hence 44 - 8 = 36 more than the data: 96000
  // data bytes store 96036 at offset 4. A failed first write skips the second.
  return write_at(fd, riff_size.data(), riff_size.size(), 4) && write_at(fd, data_size.data(), data_size.size(), 40);
}

Result<WriterSnapshot> repair_wav_header(const std::filesystem::path& path, std::uint32_t expected_rate) {
  std::uint64_t size = 0;
  auto file = open_regular_file(path, O_RDWR, size);
  if (!file) return pass_on(file);
  if (size > kMaxCaptureFileBytes) return storage_failure();

  Header header{};
  // The full 44 bytes must be read before the length is used below: for a size under 44 the
  // unsigned subtraction would wrap around.
  if (!read_header(file->get(), header)) return storage_failure();
  if (!is_canonical_header(header, expected_rate)) return storage_failure();

  // Drop a trailing odd byte: a sample is two bytes.
  const std::uint64_t data = (size - kWavHeaderBytes) & ~std::uint64_t{1};
  // First change to the file, so it comes after every header check. If a later step fails, the
  // repair can be run again, since the check ignores both sizes.
  if (::ftruncate(file->get(), static_cast<off_t>(data + kWavHeaderBytes)) != 0) return storage_failure();
  if (!write_wav_sizes(file->get(), data)) return storage_failure();
  if (::fsync(file->get()) != 0) return storage_failure();

  WriterSnapshot snapshot;
  // A length of 1051 leaves 1007 bytes after the header: data is 1006, frames 503 and the new
  // length 1050. The division drops the odd byte by itself.
  snapshot.frames = (size - kWavHeaderBytes) / 2;
  snapshot.bytes = data + kWavHeaderBytes;
  return snapshot;
}

Result<std::uint32_t> check_recovered_wav(const std::filesystem::path& path) {
  std::uint64_t size = 0;
  auto file = open_regular_file(path, O_RDONLY, size);
  if (!file) return pass_on(file);
  Header header{};
  if (!read_header(file->get(), header)) return storage_failure();
  if (!tag_at(header, 0, "RIFF") || !tag_at(header, 8, "WAVEfmt ")) return storage_failure();
  const std::uint32_t rate = u32_at(header, 24);
  // Both limits are accepted. The file was opened read-only, so its sizes stay as they were found.
  if (rate < 8000 || rate > 96000) return storage_failure();
  return rate;
}

}  // namespace lumivare::capture
