#pragma once
// The recording commands as the web interface reaches them: capture_start,
// capture_stop, capture_pause, capture_resume, capture_marker,
// capture_update, capture_status and capture_devices, and those on saved
// recordings (export, remove, use original, retry optimization, retry
// live).

#include <memory>

#include "capture/audio/audio_writer.hpp"
#include "capture/commands/background/optimization_task.hpp"
#include "capture/commands/capture_export.hpp"
#include "capture/commands/capture_remove.hpp"
#include "capture/commands/capture_seams.hpp"
#include "capture/store/upload_tokens.hpp"

namespace lumivare {
class CommandRegistry;
}

namespace lumivare::capture {

// What the commands use besides AppState: the live transcript, the writer
// options (the audio layer and the free-space query; the process's own
// when empty), the export's save dialog and file operations, and the
// recording uploads' tokens, which removing a recording asks (start-up
// hands the upload commands' own; left as it is, nothing uploads), the
// removal's deletions, and how capture_stop and capture_retry_compression
// start the optimization they leave running (a test counts it to wait for
// its end).
struct CaptureCommandOptions {
  CaptureSeams seams;
  std::shared_ptr<UploadTokens> upload_tokens = std::make_shared<UploadTokens>();
  AudioWriterOptions writer;
  ExportDialog export_dialog = native_export_dialog();
  ExportFileOps export_files;
  RemovalFileOps removal_files;
  SpawnCompression spawn_compression = &spawn_capture_compression;
};

// Adds the commands' bodies to the registry.
void register_capture_commands(CommandRegistry& registry, CaptureCommandOptions options = {});

}  // namespace lumivare::capture
