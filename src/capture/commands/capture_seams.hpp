#pragma once
// The neighbours the recording commands and the status ticker call without
// depending on them: the live transcript and the start of a recording's
// upload. Start-up fills them in; each defaults to its honest absence.

#include <functional>
#include <memory>
#include <string>

#include "base/command_error.hpp"
#include "capture/commands/live_transcript_port.hpp"
#include "capture/store/capture_types.hpp"
#include "core/command_handles.hpp"
#include "runtime/runtime.hpp"

namespace lumivare::capture {

// Starts (or follows) the upload work of recording `id` for `owner`;
// recording_upload_busy while it is already in flight. Called with
// `account_lock` held: it must not reach the signed-out reconciliation,
// which waits for that lock. Its file work runs on the blocking pool.
using BeginCaptureUpload = std::function<runtime::Task<Result<void>>(shell::AppHandle* app, AppState& state,
                                                                     std::string id, CaptureOwner owner)>;

struct CaptureSeams {
  std::shared_ptr<const LiveTranscriptPort> live = absent_live_transcript();
  // Set by the start-up; left empty (the recording commands' own tests), the
  // ticker starts no upload.
  BeginCaptureUpload begin_capture_upload;
};

}  // namespace lumivare::capture
