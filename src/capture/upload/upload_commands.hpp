#pragma once
// The upload commands the web interface calls: capture_upload (start,
// resume or retry an upload), capture_pause_upload and
// capture_retry_processing (ask the service to process an uploaded
// recording again and follow the new job).

#include <memory>

#include "capture/commands/capture_seams.hpp"
#include "capture/store/upload_tokens.hpp"
#include "capture/upload/upload_timings.hpp"

namespace lumivare {
class CommandRegistry;
}

namespace lumivare::capture {

// The seams with the recording upload's own start filled in, registering
// its tasks with `tokens`; its tasks wait as `timings` say.
CaptureSeams with_capture_upload(CaptureSeams seams, std::shared_ptr<UploadTokens> tokens, UploadTimings timings);

// The commands' bodies; the start and the pause use `tokens`, the upload
// tokens start-up also hands the recording commands.
void register_capture_upload_commands(CommandRegistry& registry, CaptureSeams seams,
                                      const std::shared_ptr<UploadTokens>& tokens, UploadTimings timings);

}  // namespace lumivare::capture
