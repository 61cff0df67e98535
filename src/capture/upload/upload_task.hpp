#pragma once
// One recording's upload, carried by one detached task: the owner and pause
// checks, a permit of the shared upload permits for the transfer only, the
// transfer, its failure recorded in the recording, then the processing
// follow-up. `begin_capture_upload` registers the recording's token with
// the upload tokens and spawns the task; the task takes the token out when
// it ends.

#include <memory>
#include <string>

#include "base/command_error.hpp"
#include "capture/store/capture_types.hpp"
#include "capture/upload/upload_timings.hpp"
#include "core/command_handles.hpp"
#include "runtime/cancellation.hpp"
#include "runtime/runtime.hpp"
#include "service/session_access.hpp"

namespace lumivare::capture {

class CaptureStore;
class UploadTokens;

// Called with `account_lock` held. Under the token registry's lock (on the
// blocking pool): recording_upload_busy while a task is registered; the
// record loaded; the media checked unless the upload is complete; a
// waiting, paused, failed or saved recording marked "uploading"; the token
// registered. Then the task is spawned, waiting as `timings` say.
runtime::Task<Result<void>> begin_capture_upload(shell::AppHandle* app, AppState& state,
                                                 std::shared_ptr<UploadTokens> tokens, std::string id,
                                                 CaptureOwner owner, UploadTimings timings);

// "uploading" without a complete plan becomes "upload_waiting".
void mark_upload_waiting(CaptureManifest& copy);

// The state and error a failed transfer leaves.
void apply_upload_failure(const runtime::CancellationToken& token, const CommandError& failure, CaptureManifest& copy);

// The task itself (spawned by begin_capture_upload; public for tests).
runtime::Task<void> run_capture_upload_task(shell::AppHandle* app, std::shared_ptr<AppState> state,
                                            std::shared_ptr<UploadTokens> tokens, std::string id, CaptureOwner owner,
                                            runtime::CancellationToken token, UploadTimings timings);

}  // namespace lumivare::capture
