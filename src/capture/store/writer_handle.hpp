#pragma once
// What the recording store shares with a running audio writer: the writer's
// counters (`WriterStatus`), a plain copy of them (`WriterSnapshot`) and the
// handle by which the store holds, stops and releases the writer
// (`WriterHandle`). The audio engine sits above the store and creates
// writers; the store only needs these shared parts, so they live here.
//
// Threads: the counters are written by the writer thread and the input
// stream's callbacks and read by anyone, with plain atomic loads and stores;
// the stop flag is written by the command side and read by the writer.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/command_error.hpp"

namespace lumivare::capture {

// The live-transcript tap's hand-over slot. The live transcript defines it;
// the handle only keeps it alive for the writer.
struct LiveTapSlot;

inline constexpr ErrorText microphone_unavailable{
    "microphone_unavailable",
    "The microphone could not be started. Check your microphone connection and system permissions, then try again."};

// Why a writer stopped by itself. The first cause set wins. The numbers are
// the reasons' codes; code 6 is not used.
enum class StopReason : std::uint8_t {
  none = 0,
  device_lost = 1,
  overrun = 2,
  save_failed = 3,
  low_disk = 4,
  limit_reached = 5,
  permission_denied = 7,
};
// The reasons are written `stop_reason::overrun` throughout.
namespace stop_reason {
using enum StopReason;
}  // namespace stop_reason

// A copy of the counters read at one moment, field by field.
struct WriterSnapshot {
  std::uint64_t frames = 0;  // mono 16-bit samples in audio.wav's data chunk
  std::uint64_t bytes = 0;   // size of audio.wav at the last header rewrite
  float inputLevel = 0.0F;   // 0 to 1
  StopReason stopReason = stop_reason::none;
  bool finished = false;

  friend bool operator==(const WriterSnapshot&, const WriterSnapshot&) = default;
};

struct WriterStatus {
  std::atomic<std::uint64_t> frames{0};
  std::atomic<std::uint64_t> bytes{0};
  // The bits of a 32-bit float, so the level can be stored without a lock.
  std::atomic<std::uint32_t> inputLevel{0};
  std::atomic<StopReason> stopReason{stop_reason::none};
  // Set when the writer thread has ended by itself or on request.
  std::atomic<bool> finished{false};

  float input_level() const noexcept;
  void set_input_level(float level) noexcept;
  // Stores the reason only while none is set; true when this call set it.
  bool set_stop_reason(StopReason reason) noexcept;
  WriterSnapshot snapshot() const noexcept;
};

// The writer thread's result, left for whoever joins it. Empty when the
// thread body ended abnormally.
class WriterOutcome {
 public:
  void set(Result<WriterSnapshot> result);
  std::optional<Result<WriterSnapshot>> take();

 private:
  std::mutex mutex_;  // guards result_; held only to move the value
  std::optional<Result<WriterSnapshot>> result_;
};

// A running writer thread and the slot it leaves its result in.
struct WriterThread {
  std::thread thread;
  std::shared_ptr<WriterOutcome> outcome;
};

// Starts `body` on a new thread named "lumivare-audio-writer". The body's
// result goes to the thread's outcome. An exception that leaves the body is
// caught here (nothing unwinds out of a thread) and leaves the outcome
// empty, which the joiner reports as microphone_unavailable; the status's
// finished flag is set in either case, so reconciliation settles the
// recording. Fails with microphone_unavailable when no thread can be made.
Result<WriterThread> start_writer_thread(std::shared_ptr<WriterStatus> status,
                                         std::move_only_function<Result<WriterSnapshot>()> body);

// The handle of a running writer, as `ActiveCaptureSlot` keeps it.
// Releasing it without `stop_audio_writer` raises the stop flag, lets go of
// the shared parts and detaches the thread, which then ends by itself.
struct WriterHandle {
  // What the writer reported when the microphone started.
  std::string deviceName;
  std::string deviceId;
  std::uint32_t sampleRate = 0;
  std::shared_ptr<WriterStatus> status;
  std::shared_ptr<std::atomic<bool>> stopFlag;
  std::shared_ptr<LiveTapSlot> liveSlot;
  std::optional<WriterThread> thread;

  WriterHandle() = default;
  ~WriterHandle();
  WriterHandle(WriterHandle&& other) noexcept = default;
  WriterHandle& operator=(WriterHandle&& other) noexcept;
  WriterHandle(const WriterHandle&) = delete;
  WriterHandle& operator=(const WriterHandle&) = delete;

  // The current counters; all zero when the handle holds no status.
  WriterSnapshot snapshot() const noexcept;
  // True when the writer thread has ended.
  bool finished() const noexcept;
};

// Raises the stop flag, joins the writer thread and answers its result: the
// final snapshot or the writer's own error. microphone_unavailable when the
// handle holds no thread or the thread ended abnormally. Blocks until the
// thread has ended: never call it while holding the records map's lock (the
// writer's last progress save needs that lock).
Result<WriterSnapshot> stop_audio_writer(WriterHandle handle);

// Releasing without stopping; the same as letting the handle go.
void drop_audio_writer_handle(WriterHandle handle);

}  // namespace lumivare::capture
