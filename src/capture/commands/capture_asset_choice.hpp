#pragma once
// The user's choice of what a saved recording uploads, before any upload
// began: its original WAV (capture_use_original) or a new optimization
// (capture_retry_compression). Neither touches a file; both save the record.

#include <string_view>

#include "base/command_error.hpp"
#include "capture/store/capture_store.hpp"
#include "capture/store/capture_types.hpp"

namespace lumivare::capture {

// Under the store's operation lock: the owner's "saved_local" record with
// no upload, no admission attempt and no optimization encoding
// (capture_state_changed otherwise) gets its WAV as the asset and its
// optimization settled as ready. The WAV asset must be valid and audio.wav
// a regular file of exactly `sizeBytes` (capture_storage_unavailable).
Result<CaptureManifest> use_original_blocking(CaptureStore& store, const CaptureOwner& owner, std::string_view id);

// As above, but the asset is cleared and the optimization put back to
// pending; the caller then starts it.
Result<CaptureManifest> retry_compression_blocking(CaptureStore& store, const CaptureOwner& owner, std::string_view id);

}  // namespace lumivare::capture
