#pragma once
// The multipart transfer of one saved recording: the media proved unchanged
// (SHA-256), a plan from the service unless the record holds one, every
// part not yet confirmed sent one at a time (each confirmation saved at
// once, so a later pass resumes), then the upload completed.

#include <memory>
#include <string>

#include "base/command_error.hpp"
#include "capture/store/capture_store.hpp"
#include "capture/upload/upload_shared.hpp"
#include "capture/upload/upload_timings.hpp"
#include "runtime/cancellation.hpp"
#include "runtime/runtime.hpp"
#include "service/session_access.hpp"

namespace lumivare {
struct AppState;
}

namespace lumivare::capture {

// The read size of the media check and of the part bodies.
inline constexpr std::size_t kUploadChunkBytes = 65'536;
// The most of a part body handed to the HTTP client at once (several reads
// of the file).
inline constexpr std::size_t kUploadHandOverBytes = std::size_t{512} * 1024;
// Attempts per part.
inline constexpr int kPartAttempts = 4;

struct TransferContext {
  std::shared_ptr<AppState> state;
  std::string id;
  CaptureOwner owner;
  service::SessionIdentity identity;
  runtime::CancellationToken token;
  std::shared_ptr<UploadProgress> progress;
  UploadTimings timings;
};

// The media path and asset, once the file's SHA-256 equals the asset's; the
// file is read in 64 KiB reads on the blocking pool, the token tested
// before each (capture_upload_paused); capture_media_changed otherwise.
runtime::Task<Result<UploadMedia>> verify_upload_media(std::shared_ptr<CaptureStore> store, const CaptureOwner& owner,
                                                       const std::string& id, runtime::CancellationToken token);

// Under the progress mutex: one more change and `bytes` sent; then the
// stage confirming.
void set_upload_progress(UploadProgress& progress, std::uint64_t bytes);

// How the bytes a part attempt hands over move the upload's progress
// figure: to `confirmed` plus the bytes streamed, while the entry's change
// count is still `change` (a newer attempt takes the figure over). No
// entry, no figure.
struct PartProgress {
  std::shared_ptr<UploadProgress> entry;
  std::uint64_t confirmed = 0;
  std::uint64_t change = 0;
};

// Moves the figure for `streamed` bytes of the attempt handed over; runs on
// the HTTP client's thread as the part body streams.
void report_part_progress(const PartProgress& progress, std::uint64_t streamed) noexcept;

// Success once the recording's plan is completed (now or before).
runtime::Task<Result<void>> run_multipart_upload(const TransferContext& context);

}  // namespace lumivare::capture
