#pragma once
// Mixing interleaved samples of any convertible format down to 16-bit mono,
// with the chunk's input level, in one pass and without allocating.

#include <cstddef>
#include <cstdint>

#include "capture/audio/audio_input.hpp"

namespace lumivare::capture {

// True for the formats a stream may be opened in: not 24-bit, not DSD.
bool is_convertible_format(SampleFormat format) noexcept;

// Mixes `frames` frames of `channels` interleaved samples at `data` into
// `out` (one sample per frame). Each frame's mean m becomes 0 when not
// finite (level 1), -32768 at or below -1, else round(min(m, 1) * 32767).
// Answers the largest min(|m|, 1) of the frames.
float mix_to_mono(SampleFormat format, const std::byte* data, std::size_t frames, std::uint16_t channels,
                  std::int16_t* out) noexcept;

}  // namespace lumivare::capture
