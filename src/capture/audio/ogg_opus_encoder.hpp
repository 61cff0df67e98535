#pragma once
// Turns a saved recording's audio.wav into a 48 kHz mono Ogg Opus file and
// proves the result before anyone may use it: the WAV's SHA-256 is
// recomputed while it is read and must match the record, and the output is
// read back twice (page structure from the file, then every packet decoded
// on a thread beside the encoding, as the pages are written). Only the
// temporary path is written; installing the file is the caller's business.

#include <cstdint>
#include <filesystem>

#include "base/command_error.hpp"
#include "capture/store/capture_types.hpp"

namespace lumivare::capture {

inline constexpr std::uint32_t kOpusSampleRate = 48'000;
inline constexpr std::size_t kOpusFrameSamples = 960;  // 20 ms
inline constexpr std::size_t kMaxOpusPacketBytes = 1275;
// The largest optimized file (256 MiB) and the longest stream (4 h at 48 kHz).
inline constexpr std::uint64_t kMaxOptimizedBytes = 268'435'456;
inline constexpr std::uint64_t kMaxOpusStreamSamples = 691'200'000;

struct EncoderLimits {
  // Writes that would take the output past this many bytes fail.
  std::uint64_t max_output_bytes = kMaxOptimizedBytes;
};

// Blocking: run it on the blocking pool. `snapshot` supplies sizeBytes,
// sampleRate, durationMs and mediaSha256, which the WAV must match. Every
// failure is compression_failed and removes the temporary file, except a
// failed digest of the finished output (capture_storage_unavailable).
Result<CaptureAsset> encode_wav_to_ogg_opus(const std::filesystem::path& wav_path,
                                            const std::filesystem::path& temporary_path,
                                            const CaptureManifest& snapshot, const EncoderLimits& limits = {});

}  // namespace lumivare::capture
