#pragma once
// Optimization of a saved recording and the record's moves on the way:
// its audio.wav is encoded (by the audio engine) into audio.opus, a
// verified 48 kHz mono Ogg Opus file, which then becomes the record's
// asset. The WAV is only read. One optimization runs in the process at a
// time (the store's compression-busy flag), and the store's operation lock
// is held only to check and mark the record before encoding and to install
// the result after it, never while encoding.
//
// Every function here blocks for as long as the encoding takes: run it on
// the blocking pool.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "base/command_error.hpp"
#include "capture/audio/ogg_opus_encoder.hpp"
#include "capture/store/capture_files.hpp"
#include "capture/store/capture_store.hpp"
#include "capture/store/capture_types.hpp"

namespace lumivare::capture {

// What a test may replace. The defaults are the real free-space query and
// nothing between encoding and installing.
struct OptimizationSeams {
  std::function<Result<std::uint64_t>(const std::filesystem::path&)> available_bytes = available_bytes_or_error;
  // Runs once the encoder has finished, before the installation takes the
  // operation lock.
  std::function<void()> after_encode;
  EncoderLimits encoder;
};

// The whole optimization of one recording. compression_busy when another
// runs; otherwise the record must be the owner's, "saved_local", without
// upload or admission and with its compression pending. A failure after the
// record was marked "encoding" marks it "failed" (when it still is
// eligible and encoding) and removes the temporary file.
Result<void> compress_capture_worker(CaptureStore& store, const CaptureOwner& owner, std::string_view id,
                                     const OptimizationSeams& seams = {});

// The free-space rule, the encoding and the installation of a snapshot
// already marked "encoding". Called only by the worker.
Result<void> compress_capture(const CaptureManifest& snapshot, CaptureStore& store,
                              const std::filesystem::path& wav_path, const std::filesystem::path& temporary_path,
                              const CaptureOwner& owner, std::string_view id, const OptimizationSeams& seams);

// Marks a record whose run failed: "failed" with the fixed sentence, when it
// is still encoding and has neither an upload nor an admission attempt;
// otherwise success without a change.
Result<void> mark_compression_failed(CaptureStore& store, const CaptureOwner& owner, std::string_view id);

}  // namespace lumivare::capture
