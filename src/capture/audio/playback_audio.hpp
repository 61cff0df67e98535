#pragma once
// Which file a recording is played (and exported) from: its audio.wav, when
// the recording is not open and the file is what the record describes.

#include <filesystem>
#include <string_view>

#include "base/command_error.hpp"
#include "capture/store/capture_store.hpp"

namespace lumivare::capture {

// The path of the owner's recording's audio.wav. May settle a writer that
// ended by itself (which digests up to 1 GiB): run it on the blocking pool.
// capture_not_found (no such recording for this owner),
// capture_state_changed (starting, recording or paused), or
// capture_storage_unavailable (audio.wav missing, not a regular file,
// shorter than 45 bytes, of another size than sizeBytes, or no digest).
Result<std::filesystem::path> resolve_playback_audio(CaptureStore& store, const CaptureOwner& owner,
                                                     std::string_view id);

}  // namespace lumivare::capture
