#pragma once
// The 44-byte header of a recording's audio.wav: 16-bit mono PCM, all
// numbers little-endian, "RIFF" size at offset 4 and "data" size at 40.
// A writer that did not end cleanly leaves those two sizes behind the
// samples; these operations bring them back in line without reading the
// audio itself.

#include <array>
#include <cstdint>
#include <filesystem>

#include "base/command_error.hpp"
#include "capture/store/writer_handle.hpp"

namespace lumivare::capture {

inline constexpr std::uint64_t kWavHeaderBytes = 44;

// The canonical header at `rate` with both sizes 0.
std::array<unsigned char, kWavHeaderBytes> encode_wav_header(std::uint32_t rate);

// Rewrites the RIFF size (36 + data) at offset 4 and the data size at 40.
bool write_wav_sizes(int fd, std::uint64_t data_bytes);

// Makes the header of an interrupted audio.wav agree with its length. The
// path must be a regular file (not a link) of at most 1 GiB whose first 44
// bytes are the canonical header at `expected_rate` (one channel, 16 bits,
// PCM, "data" right after "fmt "); the RIFF size, byte rate and block align
// are not examined. The file is cut to an even length, both sizes are
// rewritten and the file is flushed to disk. A header that does not match
// leaves the file untouched. Answers frames = (length - 44) / 2 and
// bytes = the new length; every failure is capture_storage_unavailable.
Result<WriterSnapshot> repair_wav_header(const std::filesystem::path& path, std::uint32_t expected_rate);

// The sample rate of a recovered audio.wav whose record never learnt it:
// the file must be a regular file starting with "RIFF", "WAVEfmt " and a
// rate from 8000 to 96000 Hz at offset 24. Nothing else is examined.
Result<std::uint32_t> check_recovered_wav(const std::filesystem::path& path);

}  // namespace lumivare::capture
