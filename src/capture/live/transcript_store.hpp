#pragma once
// captures/<id>/live-transcript.ndjson: the final segments of a
// recording's live transcript, one compact JSON line each, appended whole
// and mirrored in the recording's LiveStatus as its preview. Bounded at
// 10,000 stored versions, 5,000 distinct ids and 4 MiB.
//
// Everything here blocks on files: run it on the blocking pool. The load
// and the store hold the status's mutex for their whole work.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/command_error.hpp"
#include "capture/live/live_state.hpp"
#include "capture/store/capture_store.hpp"

namespace lumivare::capture {

inline constexpr std::uint64_t kMaxTranscriptFileBytes = 4'194'304;
inline constexpr std::size_t kMaxTranscriptVersions = 10'000;
inline constexpr std::size_t kMaxTranscriptSegments = 5'000;
inline constexpr std::string_view kLiveTranscriptFileName = "live-transcript.ndjson";

// Under the store's operation lock: the owner's record must ask for a live
// transcript (live_transcript_not_requested); the file is created empty
// with mode 0600 when missing, must be a regular file otherwise, and is
// made 0600 (capture_storage_unavailable when it cannot be).
Result<std::filesystem::path> ensure_live_transcript_file(CaptureStore& store, const CaptureOwner& owner,
                                                          std::string_view id);

// Reads the file into the status once (unless a failed append cleared
// `loaded`). A torn last line is cut off and the cut flushed to disk. Any
// failure leaves the status as it was.
Result<void> load_live_preview(LiveStatus& status, const std::filesystem::path& path);

// The session task's body for one transcript message; see the header
// comment for the limits. A message of a session that no longer owns the
// recording is ignored without error.
Result<void> store_live_transcript_blocking(LiveTranscriptState& state, const LiveSessionHandle& handle,
                                            const std::filesystem::path& path, const TranscriptMessage& message);

}  // namespace lumivare::capture
