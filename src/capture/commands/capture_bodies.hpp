#pragma once
// The blocking bodies of the recording commands: each runs on the blocking
// pool, takes the store's operation lock for its whole run, first settles a
// writer that ended by itself, and answers the record it leaves (or the
// status object) or the first refusal.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/command_error.hpp"
#include "capture/audio/audio_writer.hpp"
#include "capture/live_audio/live_audio_channel.hpp"
#include "capture/store/capture_recovery.hpp"  // kMaxCaptureMarkers
#include "capture/store/capture_store.hpp"
#include "capture/store/capture_summary_text.hpp"
#include "capture/store/capture_types.hpp"

namespace lumivare::capture {

// At most this many records, of every owner and state, before a start.
inline constexpr std::size_t kMaxCaptureRecords = 200;
inline constexpr std::size_t kMaxMarkerLabelUnits = 120;
// A resumed recording must leave room for more audio: one millisecond
// short of four hours, and 4 KiB short of the 1 GiB file.
inline constexpr std::uint64_t kMaxResumeDurationMs = 14'399'999;
inline constexpr std::uint64_t kMaxResumeSizeBytes = 1'073'737'727;

struct StartJob {
  CaptureOwner owner;
  std::string title;  // already normalized
  std::optional<std::string> deviceId;
  bool liveTranscript = false;
  std::optional<LiveAudioSender> liveSender;
};

// Creates the recording and starts its writer: no other open recording
// (capture_already_active), fewer than 200 records (capture_limit_reached),
// 250 MiB free (capture_low_disk_space); then the folder, the "starting"
// record, the writer, and "recording" with the writer in the slot.
Result<CaptureManifest> start_capture_blocking(CaptureStore& store, StartJob job, const AudioWriterOptions& writer);

struct ResumeJob {
  CaptureOwner owner;
  std::string id;
  bool liveRequested = false;
  std::optional<LiveAudioSender> liveSender;
};

// Restarts the writer of a "paused" or "interrupted" recording on its own
// audio.wav, its remembered microphone and its own rate. A writer that does
// not start puts the record back as it was.
Result<CaptureManifest> resume_capture_blocking(CaptureStore& store, ResumeJob job, const AudioWriterOptions& writer);

// Adds a marker at the recording's current length to a "recording" or
// "paused" record.
Result<CaptureManifest> add_marker_blocking(CaptureStore& store, const CaptureOwner& owner, const std::string& id,
                                            const std::optional<std::string>& label);

// What capture_status answers for `owner`, from two listings: "active" a
// copy of the first listing's newest open summary, else its newest
// "interrupted" one, else none; "captures" the second listing.
struct CaptureStatusListing {
  std::optional<SummaryText> active;
  std::vector<SummaryText> captures;
};

Result<CaptureStatusListing> capture_status_blocking(CaptureStore& store, const CaptureOwner& owner);

}  // namespace lumivare::capture
