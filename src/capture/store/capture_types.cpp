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


}  // namespace lumivare::capture
