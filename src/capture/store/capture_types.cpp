#include "capture/store/capture_types.hpp"

namespace lumivare::capture {

bool capture_owner_eq(const CaptureOwner& a, const CaptureOwner& b) noexcept {
  return a.apiOrigin == b.apiOrigin && a.accountId == b.accountId && a.userId == b.userId;
}

std::string_view asset_format_word(AssetFormat format) noexcept {
  return kAssetFormatWords[static_cast<std::size_t>(format)];
}

std::string_view compression_state_word(CompressionState state) noexcept {
  return kCompressionStateWords[static_cast<std::size_t>(state)];
}

bool is_canonical_uuid_v4(std::string_view text) noexcept {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  // The version is the high nibble of byte 6, the first digit of the third
  // group.
  return text[14] == '4';
}

}  // namespace lumivare::capture
