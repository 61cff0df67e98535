#pragma once
// Little-endian fields of the WAV and Ogg formats.

#include <cstddef>
#include <cstdint>

namespace lumivare::capture {

inline std::uint16_t u16_le(const std::byte* bytes) noexcept {
  return static_cast<std::uint16_t>(std::to_integer<unsigned>(bytes[0]) | (std::to_integer<unsigned>(bytes[1]) << 8));
}

inline std::uint32_t u32_le(const std::byte* bytes) noexcept {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | std::to_integer<std::uint32_t>(bytes[i]);
  return value;
}

}  // namespace lumivare::capture
