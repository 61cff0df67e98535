/*
 * Converts recording states and formats between enum values and their words, and hands out
 * revision numbers. The enum value is the index into its word table, so both must keep the same
 * order. RecordState keeps the text of a word outside the table, which lets that word survive a
 * round trip.
 */
#include "capture/store/capture_types.hpp"

#include <atomic>
#include <ostream>

namespace lumivare::capture {

void RecordRevision::stamp() noexcept {
  static std::atomic<std::uint64_t> last{0};
  // Adding 1 makes the first stamp 1, so 0 stays free for "not known". Relaxed order is enough, as
  // only uniqueness counts.
  value_ = last.fetch_add(1, std::memory_order_relaxed) + 1;
}

bool capture_owner_eq(const CaptureOwner& a, const CaptureOwner& b) noexcept {
  return a.apiOrigin == b.apiOrigin && a.accountId == b.accountId && a.userId == b.userId;
}

std::string_view capture_state_word(CaptureState state) noexcept {
  const auto index = static_cast<std::size_t>(state);
  return index < kCaptureStateWords.size() ? kCaptureStateWords[index] : std::string_view();
}

CaptureState capture_state_of(std::string_view word) noexcept {
  for (std::size_t index = 0; index < kCaptureStateWords.size(); ++index) {
    if (kCaptureStateWords[index] == word) return static_cast<CaptureState>(index);
  }
  return CaptureState::unknown;
}

RecordState::RecordState(std::string_view word) : value_(capture_state_of(word)) {
  if (value_ == CaptureState::unknown) unknown_ = std::string(word);
}

std::string_view RecordState::word() const noexcept {
  // For an unknown word the view points into this object's own text, so it must not outlive the
  // object or a change to it.
  return value_ == CaptureState::unknown ? std::string_view(unknown_) : capture_state_word(value_);
}

std::ostream& operator<<(std::ostream& out, const RecordState& state) { return out << state.word(); }

std::string_view asset_format_word(AssetFormat format) noexcept {
  return kAssetFormatWords[static_cast<std::size_t>(format)];
}

std::string_view compression_state_word(CompressionState state) noexcept {
  return kCompressionStateWords[static_cast<std::size_t>(state)];
}

}  // namespace lumivare::capture
