#pragma once
// The body of the audio-writer thread and what it is given. Only
// start_audio_writer starts it.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "capture/audio/audio_writer.hpp"
#include "capture/audio/writer_start_channel.hpp"
#include "capture/live_audio/live_audio_tap.hpp"

namespace lumivare::capture {

// What a progress save needs; the records are held weakly, so a running
// writer never keeps them alive.
struct ProgressContext {
  std::string id;
  std::filesystem::path capturesDir;
  WeakCaptureRecords records;
  // The store's own manifest write seams.
  AtomicWriteSeams manifestWrites;
};

struct WriterThreadContext {
  std::filesystem::path audioPath;
  ProgressContext progress;
  std::optional<std::string> deviceId;
  std::optional<std::uint32_t> requiredRate;
  std::shared_ptr<LiveTapSlot> liveSlot;
  std::shared_ptr<WriterStatus> status;
  std::shared_ptr<std::atomic<bool>> stopFlag;
  AudioWriterOptions options;  // with the layer and every function set
};

Result<WriterSnapshot> audio_writer_thread(WriterStartSender report, WriterThreadContext context);

// Folds the snapshot into the record when it is still "recording" and
// writes its manifest.json; skipped silently when the map is gone or the
// record moved on.
Result<void> persist_recording_progress(const ProgressContext& context, const WriterSnapshot& snapshot);

}  // namespace lumivare::capture
