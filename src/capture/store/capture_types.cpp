#include "capture/store/capture_types.hpp"

#include <atomic>

namespace lumivare::capture {

void RecordRevision::stamp() noexcept {
  static std::atomic<std::uint64_t> last{0};
  value_ = last.fetch_add(1, std::memory_order_relaxed) + 1;
}

bool capture_owner_eq(const CaptureOwner& a, const CaptureOwner& b) noexcept {
  return a.apiOrigin == b.apiOrigin && a.accountId == b.accountId && a.userId == b.userId;
}

CaptureManifest& put_capture_record(CaptureRecords& records, CaptureManifest record) {
  std::string id = record.id;
  auto [stored, added] = records.insert_or_assign(std::move(id), std::move(record));
  (void)added;
  stored->second.revision.stamp();
  return stored->second;
}

std::string_view asset_format_word(AssetFormat format) noexcept {
  return kAssetFormatWords[static_cast<std::size_t>(format)];
}

std::string_view compression_state_word(CompressionState state) noexcept {
  return kCompressionStateWords[static_cast<std::size_t>(state)];
}

}  // namespace lumivare::capture
