#pragma once
// Reading a recording's audio.wav for optimization: one sequential pass that
// yields the header, the 16-bit samples and the SHA-256 of every byte of the
// file. The file is read only through a 64 KiB buffer over a hashing reader,
// so the digest covers exactly what was consumed; chunks other than "fmt "
// and "data" are skipped by reading them, and whatever follows the samples
// is read to the end through the same chain.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/crypto.hpp"

namespace lumivare::capture {

// Reads from a descriptor, adding every byte read to a running SHA-256 and
// a byte total.
class HashingReader {
 public:
  explicit HashingReader(int fd) noexcept : fd_(fd) {}
  HashingReader(const HashingReader&) = delete;
  HashingReader& operator=(const HashingReader&) = delete;

  // hashing_reader_read: up to out.size() bytes, 0 at the end of the file,
  // nothing on a read error.
  std::optional<std::size_t> read(std::span<std::byte> out);
  std::uint64_t total() const noexcept { return total_; }
  std::string finish_hex() { return digest_.finish_hex(); }

 private:
  int fd_;
  Sha256 digest_;
  std::uint64_t total_ = 0;
};

// A read of up to out.size() bytes: 0 at the end, nothing on an error.
using ByteSource = std::function<std::optional<std::size_t>(std::span<std::byte>)>;

// A byte source read through a buffer of fixed size.
class BufferedReader {
 public:
  static constexpr std::size_t kDefaultCapacity = 65'536;

  explicit BufferedReader(ByteSource source, std::size_t capacity = kDefaultCapacity);

  enum class Fill { full, end, error };
  // Fills `out` completely; `end` when the source ended first (after
  // however many bytes it had).
  Fill read_exact(std::span<std::byte> out);
  // Up to out.size() bytes from what is buffered or the next refill; 0 at
  // the end, nothing on an error.
  std::optional<std::size_t> read_some(std::span<std::byte> out);
  // Consumes `count` bytes by reading them; false when the source ends or
  // fails first.
  bool skip(std::uint64_t count);
  // Reads everything that is left; false on an error.
  bool drain();

 private:
  bool refill();

  ByteSource source_;
  std::vector<std::byte> buffer_;
  std::size_t position_ = 0;
  std::size_t filled_ = 0;
  bool failed_ = false;
};

// What the header declares.
struct WavFormat {
  std::uint16_t formatTag = 0;  // 1: integer PCM
  std::uint16_t channels = 0;
  std::uint32_t sampleRate = 0;
  std::uint16_t bitsPerSample = 0;
  std::uint32_t dataBytes = 0;  // the data chunk's declared size
};

// The samples of a WAV file whose header has been read. Only 16-bit mono
// integer data is read as samples; the caller checks the format first.
class WavReader {
 public:
  // Reads "RIFF", "WAVE" and the chunks up to the start of "data"; a "fmt "
  // chunk must come before it. Nothing for a header this reader does not
  // understand (or a source that ends or fails inside it).
  static std::optional<WavReader> read_header(BufferedReader& input);

  const WavFormat& format() const noexcept { return format_; }
  // The number of sample frames the data chunk declares.
  std::uint64_t frames() const noexcept;

  // Up to out.size() samples, fewer only at the end of the declared data;
  // nothing when the file ends or fails before the declared data does.
  std::optional<std::size_t> read_samples(std::span<std::int16_t> out);
  // True when every declared sample has been read.
  bool at_end() const noexcept { return remaining_ == 0; }

 private:
  WavReader(BufferedReader& input, WavFormat format) noexcept;

  BufferedReader* input_;
  WavFormat format_;
  std::uint64_t remaining_ = 0;
};

}  // namespace lumivare::capture
