#pragma once
// The audio writer's audio.wav: samples appended through a buffer, the two
// header sizes rewritten (pwrite at offsets 4 and 40) only when asked: at
// the start, at each housekeeping pass and at the end.
//
// The sizes always describe the bytes that reached the file, never a count
// kept elsewhere, so a writer that failed midway still leaves a header that
// matches its samples. A writer given up before it started can be closed
// without writing anything (`abandon`).

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "base/command_error.hpp"
#include "base/unique_fd.hpp"

namespace lumivare::capture {

inline constexpr std::size_t kNewWavBufferBytes = 65'536;
inline constexpr std::size_t kAppendWavBufferBytes = 8'192;

class WavWriter {
 public:
  // A new file (create-new, mode 0600, close-on-exec, not through a link)
  // holding the canonical header at `rate` with both sizes 0.
  static Result<WavWriter> create(const std::filesystem::path& path, std::uint32_t rate);
  // An existing (repaired) file, continued after its samples. A header
  // without "RIFF" or "WAVE", or with zero channels, is refused.
  static Result<WavWriter> append(const std::filesystem::path& path);

  WavWriter(WavWriter&& other) noexcept = default;
  WavWriter& operator=(WavWriter&& other) noexcept;
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;
  // A writer neither finalized nor abandoned writes out its buffer and
  // rewrites the sizes, ignoring failures.
  ~WavWriter();

  // Appends 16-bit little-endian samples through the buffer.
  Result<void> write_samples(std::span<const std::int16_t> samples);
  // Writes out the buffer and rewrites the sizes.
  Result<void> flush();
  // As flush, then closes the file; the writer is finished.
  Result<void> finalize();
  // Closes without writing anything more.
  void abandon() noexcept;

  // Bytes of samples that reached the file.
  std::uint64_t data_bytes() const noexcept { return data_bytes_; }

 private:
  WavWriter(UniqueFd file, std::uint64_t data_bytes, std::size_t buffer_bytes);
  bool write_out() noexcept;
  void close_quietly() noexcept;

  UniqueFd file_;
  std::uint64_t data_bytes_ = 0;
  std::vector<unsigned char> buffer_;
  std::size_t buffer_limit_ = 0;
};

}  // namespace lumivare::capture
