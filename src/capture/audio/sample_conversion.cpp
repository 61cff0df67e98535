/*
 * Turns one chunk of interleaved samples into 16-bit mono and measures its level on the way.
 * mix_to_mono picks a mix instance by format. mix walks the bytes once, calls unit_value to bring
 * each sample to a float centred on 0, averages each frame and rounds the mean. The functions
 * share no state, so calls are independent of one another.
 */
#include "capture/audio/sample_conversion.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lumivare::capture {
namespace {

// Copies the bytes instead of casting the pointer, so `at` needs no alignment for T.
template <class T>
T load(const std::byte* at) noexcept {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// Integers become floats before the scaling, so the largest values round
// up to exactly 1 instead of overshooting.
template <class T>
float unit_value(const std::byte* at) noexcept;

template <>
float unit_value<std::int8_t>(const std::byte* at) noexcept {
  return static_cast<float>(load<std::int8_t>(at)) * 0x1p-7F;
}
template <>
float unit_value<std::int16_t>(const std::byte* at) noexcept {
  return static_cast<float>(load<std::int16_t>(at)) * 0x1p-15F;
}
// For example 2147483647 has no exact float and becomes 2^31, which scales to exactly 1.
template <>
float unit_value<std::int32_t>(const std::byte* at) noexcept {
  return static_cast<float>(load<std::int32_t>(at)) * 0x1p-31F;
}
template <>
float unit_value<std::int64_t>(const std::byte* at) noexcept {
  return static_cast<float>(load<std::int64_t>(at)) * 0x1p-63F;
}
// Unsigned silence lies at mid-range: 128 gives 0, 0 gives -1 and 255 gives 127/128.
template <>
float unit_value<std::uint8_t>(const std::byte* at) noexcept {
  return static_cast<float>(static_cast<int>(load<std::uint8_t>(at)) - 128) * 0x1p-7F;
}
template <>
float unit_value<std::uint16_t>(const std::byte* at) noexcept {
  return static_cast<float>(static_cast<std::int32_t>(load<std::uint16_t>(at)) - 32'768) * 0x1p-15F;
}
// Widened to 64 bits first, because values above 2147483647 do not fit a signed 32-bit integer.
template <>
float unit_value<std::uint32_t>(const std::byte* at) noexcept {
  return static_cast<float>(static_cast<std::int64_t>(load<std::uint32_t>(at)) - 2'147'483'648LL) * 0x1p-31F;
}
template <>
float unit_value<std::uint64_t>(const std::byte* at) noexcept {
  // Flipping the top bit is subtracting 2^63, taken as a signed value.
  const std::uint64_t centred = load<std::uint64_t>(at) ^ (std::uint64_t{1} << 63);
  return static_cast<float>(static_cast<std::int64_t>(centred)) * 0x1p-63F;
}
// A NaN or infinite sample counts as silence, so it cannot spoil its frame's mean. Finite values
// beyond 1 pass through here and are limited in mix, after averaging.
template <>
float unit_value<float>(const std::byte* at) noexcept {
  const float value = load<float>(at);
  return std::isfinite(value) ? value : 0.0F;
}
template <>
float unit_value<double>(const std::byte* at) noexcept {
  // Checked after narrowing, so a finite double too large for a float also counts as silence.
  const float value = static_cast<float>(load<double>(at));
  return std::isfinite(value) ? value : 0.0F;
}

template <class T>
float mix(const std::byte* data, std::size_t frames, std::uint16_t channels, std::int16_t* out) noexcept {
  float level = 0.0F;
  const float divisor = static_cast<float>(channels);
  for (std::size_t frame = 0; frame < frames; ++frame) {
    float sum = 0.0F;
    for (std::uint16_t channel = 0; channel < channels; ++channel) {
      sum += unit_value<T>(data);
      data += sizeof(T);
    }
    // Finite samples can still sum to infinity, such as two channels of 3e38. The frame is then
    // written as 0 but keeps the candidate level 1, so the overload shows in the level.
    const float m = sum / divisor;
    float candidate = 1.0F;
    std::int16_t sample = 0;
    // min(NaN, 1) would be NaN: finiteness is decided first.
    if (std::isfinite(m)) {
      candidate = std::min(std::fabs(m), 1.0F);
      // Only a mean at or below -1 reaches -32768. Everything else scales by 32767, so 0.5 gives
      // 16383.5, rounded away from zero to 16384, and -0.5 gives -16384.
      if (m <= -1.0F) {
        sample = -32'768;
      } else {
        const float scaled = std::round(std::min(m, 1.0F) * 32'767.0F);
        sample = static_cast<std::int16_t>(std::clamp(scaled, -32'768.0F, 32'767.0F));
      }
    }
    out[frame] = sample;
    level = std::max(level, candidate);
  }
  return level;
}

}  // namespace

// Values not listed answer true, so this list must stay in step with the cases of mix_to_mono,
// where a format without a case becomes silence.
bool is_convertible_format(SampleFormat format) noexcept {
  switch (format) {
    case SampleFormat::s24:
    case SampleFormat::u24:
    case SampleFormat::dsd8:
    case SampleFormat::dsd16:
    case SampleFormat::dsd32:
      return false;
    default:
      return true;
  }
}

float mix_to_mono(SampleFormat format, const std::byte* data, std::size_t frames, std::uint16_t channels,
                  std::int16_t* out) noexcept {
  // Returns before the division by the channel count, and leaves `out` unwritten.
  if (channels == 0) return 0.0F;
  switch (format) {
    case SampleFormat::s8:
      return mix<std::int8_t>(data, frames, channels, out);
    case SampleFormat::s16:
      return mix<std::int16_t>(data, frames, channels, out);
    case SampleFormat::s32:
      return mix<std::int32_t>(data, frames, channels, out);
    case SampleFormat::s64:
      return mix<std::int64_t>(data, frames, channels, out);
    case SampleFormat::u8:
      return mix<std::uint8_t>(data, frames, channels, out);
    case SampleFormat::u16:
      return mix<std::uint16_t>(data, frames, channels, out);
    case SampleFormat::u32:
      return mix<std::uint32_t>(data, frames, channels, out);
    case SampleFormat::u64:
      return mix<std::uint64_t>(data, frames, channels, out);
    case SampleFormat::f32:
      return mix<float>(data, frames, channels, out);
    case SampleFormat::f64:
      return mix<double>(data, frames, channels, out);
    default:
      // Never opened (is_convertible_format): silence.
      std::fill(out, out + frames, std::int16_t{0});
      return 0.0F;
  }
}

}  // namespace lumivare::capture
