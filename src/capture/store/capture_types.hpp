#pragma once
// The recording record, `CaptureManifest`, and its nested records. The same
// value is kept in memory by the recording store and, encoded as JSON, in
// captures/<id>/manifest.json. Their members are the rows of
// capture_fields.hpp, declared in the order they take in that file; member
// names are the file's names.
//
// Records are plain values: copying one copies all its texts, lists and
// nested records.

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/store/capture_fields.hpp"

namespace lumivare::capture {

// One member of a record, from its row in capture_fields.hpp.
#define LUMIVARE_DECLARE_FIELD(name, Type, initial, codec, shown) Type name = initial;

// The account a recording belongs to. Only an equal owner sees the record.
struct CaptureOwner {
  LUMIVARE_CAPTURE_OWNER_FIELDS(LUMIVARE_DECLARE_FIELD)

  friend bool operator==(const CaptureOwner&, const CaptureOwner&) = default;
};

// True when the three texts are byte-equal.
bool capture_owner_eq(const CaptureOwner& a, const CaptureOwner& b) noexcept;

struct CaptureMarker {
  LUMIVARE_CAPTURE_MARKER_FIELDS(LUMIVARE_DECLARE_FIELD)

  friend bool operator==(const CaptureMarker&, const CaptureMarker&) = default;
};

struct CapturePart {
  LUMIVARE_CAPTURE_PART_FIELDS(LUMIVARE_DECLARE_FIELD)

  friend bool operator==(const CapturePart&, const CapturePart&) = default;
};

struct CaptureProcessing {
  LUMIVARE_CAPTURE_PROCESSING_FIELDS(LUMIVARE_DECLARE_FIELD)

  friend bool operator==(const CaptureProcessing&, const CaptureProcessing&) = default;
};

struct CaptureUpload {
  LUMIVARE_CAPTURE_UPLOAD_FIELDS(LUMIVARE_DECLARE_FIELD)

  friend bool operator==(const CaptureUpload&, const CaptureUpload&) = default;
};

// The recording states, numbered as kCaptureStateWords; `unknown` stands
// for a word this build does not know (or no word yet) and stays last.
enum class CaptureState : std::uint8_t {
  starting,
  recording,
  paused,
  interrupted,
  saved_local,
  failed_local,
  upload_waiting,
  uploading,
  upload_paused,
  upload_failed,
  processing,
  processing_failed,
  ready,
  unknown,
};

inline constexpr std::array<std::string_view, 13> kCaptureStateWords{
    "starting",  "recording",     "paused",        "interrupted", "saved_local",       "failed_local", "upload_waiting",
    "uploading", "upload_paused", "upload_failed", "processing",  "processing_failed", "ready"};
static_assert(kCaptureStateWords.size() == static_cast<std::size_t>(CaptureState::unknown),
              "every known recording state needs its word");

// The word of a known state; the empty word for `unknown`.
std::string_view capture_state_word(CaptureState state) noexcept;

// The state a word names; `unknown` for any other word.
CaptureState capture_state_of(std::string_view word) noexcept;

// A record's recording state. A known word is held as its CaptureState; a
// word this build does not know is kept as text, so it is read and written
// back unchanged and the state table can still answer for it. Made from
// either form, and equal when the words are equal.
class RecordState {
 public:
  RecordState() = default;
  // NOLINTBEGIN(google-explicit-constructor): records are set from states
  // and from words alike.
  RecordState(CaptureState state) noexcept : value_(state) {}
  RecordState(std::string_view word);
  RecordState(const char* word) : RecordState(std::string_view(word)) {}
  RecordState(const std::string& word) : RecordState(std::string_view(word)) {}
  operator std::string() const { return std::string(word()); }
  // NOLINTEND(google-explicit-constructor)

  CaptureState value() const noexcept { return value_; }
  // The word the file and the web interface hold.
  std::string_view word() const noexcept;

  friend bool operator==(const RecordState& a, const RecordState& b) noexcept {
    return a.value_ == b.value_ && a.unknown_ == b.unknown_;
  }
  friend bool operator==(const RecordState& a, CaptureState b) noexcept { return a.value_ == b; }

 private:
  CaptureState value_ = CaptureState::unknown;
  std::string unknown_;  // the word, when value_ is unknown
};

std::ostream& operator<<(std::ostream& out, const RecordState& state);

// Numbered as in memory; the file holds the words.
enum class AssetFormat : std::uint8_t { wav = 0, ogg_opus = 1 };
enum class CompressionState : std::uint8_t { pending = 0, encoding = 1, ready = 2, failed = 3 };

inline constexpr std::array<std::string_view, 2> kAssetFormatWords{"wav", "ogg-opus"};
inline constexpr std::array<std::string_view, 4> kCompressionStateWords{"pending", "encoding", "ready", "failed"};

std::string_view asset_format_word(AssetFormat format) noexcept;
std::string_view compression_state_word(CompressionState state) noexcept;

struct CaptureAsset {
  LUMIVARE_CAPTURE_ASSET_FIELDS(LUMIVARE_DECLARE_FIELD)

  friend bool operator==(const CaptureAsset&, const CaptureAsset&) = default;
};

struct CaptureCompression {
  LUMIVARE_CAPTURE_COMPRESSION_FIELDS(LUMIVARE_DECLARE_FIELD)

  friend bool operator==(const CaptureCompression&, const CaptureCompression&) = default;
};

// Which stored state of a record the records map holds, for what is kept
// derived from it (the summary texts). The store's mutation path stamps a
// value never used before; copying or assigning a record gives 0, "not
// known", so a record put into the map any other way is never mistaken for
// one seen earlier. Not part of the file, and never makes records differ.
class RecordRevision {
 public:
  RecordRevision() = default;
  RecordRevision(const RecordRevision&) noexcept {}
  RecordRevision& operator=(const RecordRevision&) noexcept {
    value_ = 0;
    return *this;
  }
  ~RecordRevision() = default;

  std::uint64_t value() const noexcept { return value_; }
  // A new value, unique in the process.
  void stamp() noexcept;

  friend bool operator==(const RecordRevision&, const RecordRevision&) noexcept { return true; }

 private:
  std::uint64_t value_ = 0;
};

struct CaptureManifest {
  LUMIVARE_CAPTURE_MANIFEST_FIELDS(LUMIVARE_DECLARE_FIELD)
  RecordRevision revision;  // in memory only

  friend bool operator==(const CaptureManifest&, const CaptureManifest&) = default;
};

// Records by id, in ascending byte order of the id.
using CaptureRecords = std::map<std::string, CaptureManifest>;

#undef LUMIVARE_DECLARE_FIELD

}  // namespace lumivare::capture
