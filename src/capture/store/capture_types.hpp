#pragma once
// The recording record, `CaptureManifest`, and its nested records. The same
// value is kept in memory by the recording store and, encoded as JSON, in
// captures/<id>/manifest.json. Members are declared in the order they take
// in that file; member names are the file's names.
//
// Records are plain values: copying one copies all its texts, lists and
// nested records.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumivare::capture {

// The account a recording belongs to. Only an equal owner sees the record.
struct CaptureOwner {
  std::string apiOrigin;
  std::string accountId;
  std::string userId;

  friend bool operator==(const CaptureOwner&, const CaptureOwner&) = default;
};

// True when the three texts are byte-equal.
bool capture_owner_eq(const CaptureOwner& a, const CaptureOwner& b) noexcept;

struct CaptureMarker {
  std::string id;
  std::uint64_t atMs = 0;
  std::optional<std::string> label;
  std::string createdAt;
  bool synced = false;

  friend bool operator==(const CaptureMarker&, const CaptureMarker&) = default;
};

struct CapturePart {
  std::uint32_t partNumber = 0;
  std::string etag;

  friend bool operator==(const CapturePart&, const CapturePart&) = default;
};

struct CaptureProcessing {
  std::string stage;
  std::optional<double> progressPct;
  std::string checkedAt;

  friend bool operator==(const CaptureProcessing&, const CaptureProcessing&) = default;
};

struct CaptureUpload {
  std::string recordingId;
  std::string jobId;
  std::string uploadId;
  std::string uploadUrl;
  std::uint64_t partSizeBytes = 0;
  std::uint32_t partCount = 0;
  std::vector<CapturePart> parts;
  bool completed = false;
  std::optional<CaptureProcessing> processing;

  friend bool operator==(const CaptureUpload&, const CaptureUpload&) = default;
};

// Numbered as in memory; the file holds the words.
enum class AssetFormat : std::uint8_t { wav = 0, ogg_opus = 1 };
enum class CompressionState : std::uint8_t { pending = 0, encoding = 1, ready = 2, failed = 3 };

inline constexpr std::array<std::string_view, 2> kAssetFormatWords{"wav", "ogg-opus"};
inline constexpr std::array<std::string_view, 4> kCompressionStateWords{"pending", "encoding", "ready", "failed"};

std::string_view asset_format_word(AssetFormat format) noexcept;
std::string_view compression_state_word(CompressionState state) noexcept;

struct CaptureAsset {
  AssetFormat format = AssetFormat::wav;
  std::string fileName;
  std::string contentType;
  std::uint64_t sizeBytes = 0;
  std::string sha256;
  std::uint32_t sampleRate = 0;
  std::uint16_t channels = 0;
  std::uint64_t durationMs = 0;

  friend bool operator==(const CaptureAsset&, const CaptureAsset&) = default;
};

struct CaptureCompression {
  CompressionState state = CompressionState::pending;
  std::optional<std::string> error;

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
  std::uint8_t version = 1;
  std::string id;
  CaptureOwner owner;
  std::string title;
  // Kept as text: a word this build does not know is read and written back
  // unchanged.
  std::string state;
  std::string createdAt;
  std::string updatedAt;
  std::uint64_t durationMs = 0;
  std::uint64_t sizeBytes = 0;
  std::uint32_t sampleRate = 0;
  std::uint16_t channels = 1;
  std::string deviceName;
  std::optional<std::string> mediaSha256;
  std::optional<std::string> projectId;
  std::vector<CaptureMarker> markers;
  std::optional<CaptureUpload> upload;
  bool admissionAttempted = false;
  bool liveRequested = false;
  std::optional<CaptureAsset> asset;
  CaptureCompression compression;
  std::optional<std::string> error;
  RecordRevision revision;  // in memory only

  friend bool operator==(const CaptureManifest&, const CaptureManifest&) = default;
};

// Records by id, in ascending byte order of the id.
using CaptureRecords = std::map<std::string, CaptureManifest>;

// Puts `record` in place of the one with its id (or adds it) with a new
// revision. Every change of a record held by the store goes through here.
CaptureManifest& put_capture_record(CaptureRecords& records, CaptureManifest record);

// The recording state words. The record holds any text; these are the words
// the program itself moves between.
namespace state {
inline constexpr std::string_view starting = "starting";
inline constexpr std::string_view recording = "recording";
inline constexpr std::string_view paused = "paused";
inline constexpr std::string_view interrupted = "interrupted";
inline constexpr std::string_view saved_local = "saved_local";
inline constexpr std::string_view failed_local = "failed_local";
inline constexpr std::string_view upload_waiting = "upload_waiting";
inline constexpr std::string_view uploading = "uploading";
inline constexpr std::string_view upload_paused = "upload_paused";
inline constexpr std::string_view upload_failed = "upload_failed";
inline constexpr std::string_view processing = "processing";
inline constexpr std::string_view processing_failed = "processing_failed";
inline constexpr std::string_view ready = "ready";
}  // namespace state

}  // namespace lumivare::capture
