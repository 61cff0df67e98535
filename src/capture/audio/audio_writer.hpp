#pragma once
// Starting a recording's audio-writer thread: it opens the microphone,
// writes 16-bit mono audio into the recording's audio.wav, keeps the header
// valid and the record's progress saved every 2 s, feeds the live tap, and
// stops on request or by itself with a stop reason (WriterStatus). Its
// taker thread drains the microphone's chunks into 60 s of memory while the
// disk is slow; only a stall longer than that loses audio (reason 2).
//
// `start_audio_writer` blocks until the microphone runs, the start fails,
// or the start deadline passes. The writer takes no lock of the store while
// it starts, so it may be started (and a failed start joined) under the
// store's operation lock; its progress saves take the records map's lock,
// so nobody may wait for it to end while holding that lock.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/command_error.hpp"
#include "capture/audio/audio_input.hpp"
#include "capture/live_audio/live_audio_channel.hpp"
#include "capture/store/capture_store.hpp"
#include "capture/store/capture_types.hpp"
#include "capture/store/writer_handle.hpp"

namespace lumivare::capture {

inline constexpr ErrorText microphone_start_timeout{
    "microphone_start_timeout", "Microphone access did not finish. Check microphone permissions and try again."};

// Below this many free bytes (120 MiB) a recording stops (reason 4).
inline constexpr std::uint64_t kMinFreeBytes = 125'829'120;
// The largest number of frames one audio.wav holds, whatever the rate.
inline constexpr std::uint64_t kMaxWavFrames = 536'868'864;

// At most 4 hours, and never past the 1 GiB file the store accepts.
std::uint64_t wav_frame_limit(std::uint32_t rate) noexcept;

// What the writer tells its starter once the microphone runs.
struct WriterStartReport {
  std::string deviceName;
  std::string deviceId;
  std::uint32_t sampleRate = 0;
};

// Time spent in one housekeeping pass, for the benchmark.
struct HousekeepingTimes {
  std::chrono::nanoseconds freeSpace{0};
  std::chrono::nanoseconds headerAndSync{0};
  std::chrono::nanoseconds progressSave{0};
  std::chrono::nanoseconds total{0};
};

// What a writer measured, handed over as it ends, for the benchmark.
struct WriterEndFigures {
  std::size_t ringHighWater = 0;  // most chunks queued in the sample channel at once
  std::chrono::nanoseconds longestAwayFromChannel{0};
  std::size_t backlogHighWaterSamples = 0;  // most samples waiting for the disk at once
  std::size_t backlogCapacitySamples = 0;
};

struct AudioWriterOptions {
  // The audio layer; the process's ALSA layer when empty.
  std::shared_ptr<AudioInputLayer> layer;
  std::chrono::steady_clock::duration startDeadline = std::chrono::seconds(120);
  std::chrono::steady_clock::duration housekeepingInterval = std::chrono::seconds(2);
  // Longer than this without a chunk counts as a silent microphone.
  std::chrono::steady_clock::duration silenceLimit = std::chrono::seconds(5);
  std::chrono::steady_clock::duration receiveTimeout = std::chrono::milliseconds(100);
  // The free-space query; available_bytes_or_error when empty.
  std::function<Result<std::uint64_t>(const std::filesystem::path&)> freeSpace;
  // Flushes a descriptor to disk; ::fsync when empty.
  std::function<int(int)> syncFile;
  // Called on the writer thread after each housekeeping pass, and as its
  // last step with what it measured.
  std::function<void(const HousekeepingTimes&)> onHousekeeping;
  std::function<void(const WriterEndFigures&)> onWriterEnd;
};

// Starts the writer of `record` (its id and liveRequested are used). No
// device id means the default microphone; a required rate (a resumed
// recording's) must be the stream's. The live sender is kept only when the
// record asked for a live transcript. Answers the running writer's handle,
// or the start's error after the thread ended, or microphone_start_timeout
// when the deadline passed or the thread ended without a word; a writer
// given up that way never writes to audio.wav.
Result<WriterHandle> start_audio_writer(CaptureStore& store, const CaptureManifest& record,
                                        std::optional<std::string> device_id,
                                        std::optional<std::uint32_t> required_rate,
                                        std::optional<LiveAudioSender> live_sender, AudioWriterOptions options = {});

}  // namespace lumivare::capture
