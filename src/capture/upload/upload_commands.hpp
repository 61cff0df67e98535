#pragma once
// The upload commands the web interface calls: capture_upload (start,
// resume or retry an upload), capture_pause_upload and
// capture_retry_processing (ask the service to process an uploaded
// recording again and follow the new job).

#include "capture/commands/capture_seams.hpp"
#include "capture/upload/upload_timings.hpp"

namespace lumivare {
class CommandRegistry;
}

namespace lumivare::capture {

// The seams with the recording upload's own start filled in; its tasks wait
// as `timings` say.
CaptureSeams with_capture_upload(CaptureSeams seams, UploadTimings timings);

void register_capture_upload_commands(CommandRegistry& registry, CaptureSeams seams, UploadTimings timings);

}  // namespace lumivare::capture
