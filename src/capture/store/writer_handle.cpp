/*
 * Runs the audio writer's body on its own thread and carries its progress and result back to the
 * owner. Live figures travel through the atomics of WriterStatus, while the final result goes
 * through the mutex-guarded WriterOutcome and can be taken once. A handle ends in one of two ways:
 * stop_audio_writer raises the stop flag, joins and returns the result, or destruction raises the
 * flag and lets the thread go without waiting.
 */
#include "capture/store/writer_handle.hpp"

#include <pthread.h>

#include <bit>
#include <string_view>
#include <system_error>
#include <utility>

namespace lumivare::capture {

float WriterStatus::input_level() const noexcept {
  // The level is stored as the float's 32 bits, so both accessors must convert; 1.0 is held as
  // 0x3F800000.
  return std::bit_cast<float>(inputLevel.load(std::memory_order_relaxed));
}

void WriterStatus::set_input_level(float level) noexcept {
  inputLevel.store(std::bit_cast<std::uint32_t>(level), std::memory_order_relaxed);
}

bool WriterStatus::set_stop_reason(StopReason reason) noexcept {
  StopReason expected = stop_reason::none;
  // Succeeds only while the reason is still none, so the first reason wins and later callers get
  // false.
  return stopReason.compare_exchange_strong(expected, reason, std::memory_order_acq_rel);
}

WriterSnapshot WriterStatus::snapshot() const noexcept {
  WriterSnapshot copy;
  copy.frames = frames.load(std::memory_order_relaxed);
  copy.bytes = bytes.load(std::memory_order_relaxed);
  copy.inputLevel = input_level();
  copy.stopReason = stopReason.load(std::memory_order_acquire);
  copy.finished = finished.load(std::memory_order_acquire);
  return copy;
}

void WriterOutcome::set(Result<WriterSnapshot> result) {
  std::lock_guard lock(mutex_);
  result_ = std::move(result);
}

std::optional<Result<WriterSnapshot>> WriterOutcome::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(result_, std::nullopt);
}

Result<WriterThread> start_writer_thread(std::shared_ptr<WriterStatus> status,
                                         std::move_only_function<Result<WriterSnapshot>()> body) {
  auto outcome = std::make_shared<WriterOutcome>();
  try {
    std::thread thread([status = std::move(status), outcome, body = std::move(body)]() mutable noexcept {
      try {
        // Linux keeps 15 bytes of a thread name and refuses longer ones, so
        // the system sees the name's first 15 bytes, "lumivare-audio-".
        constexpr std::string_view name = "lumivare-audio-writer";
        const std::string system_name(name.substr(0, 15));
        ::pthread_setname_np(::pthread_self(), system_name.c_str());
        outcome->set(body());
      } catch (...) {
        // An abnormal end: the outcome stays empty and the joiner reports it.
      }
      // Set after the outcome is stored, and also when the body threw, so finished tells that the
      // thread is done, not that it succeeded.
      if (status) status->finished.store(true, std::memory_order_release);
    });
    return WriterThread{std::move(thread), std::move(outcome)};
  } catch (const std::system_error&) {
    // The thread could not be created, so the body never ran and finished stays as it was.
    return fail(microphone_unavailable);
  }
}

WriterHandle::~WriterHandle() {
  if (stopFlag) stopFlag->store(true, std::memory_order_release);
  // Destroying a joinable std::thread would end the process, so it is detached. It may outlive the
  // handle, which is why it shares ownership of the outcome and status.
  if (thread && thread->thread.joinable()) thread->thread.detach();
}

WriterHandle& WriterHandle::operator=(WriterHandle&& other) noexcept {
  if (this != &other) {
    // Release what this handle held, as its destructor would.
    WriterHandle released(std::move(*this));
    // The old thread has been moved out by now; assigning over one that is still joinable would
    // terminate the process.
    deviceName = std::move(other.deviceName);
    deviceId = std::move(other.deviceId);
    sampleRate = other.sampleRate;
    status = std::move(other.status);
    stopFlag = std::move(other.stopFlag);
    liveSlot = std::move(other.liveSlot);
    thread = std::move(other.thread);
    // A moved-from optional still counts as holding a value, so it is emptied explicitly.
    other.thread.reset();
  }
  return *this;
}

WriterSnapshot WriterHandle::snapshot() const noexcept { return status ? status->snapshot() : WriterSnapshot{}; }

bool WriterHandle::finished() const noexcept { return status && status->finished.load(std::memory_order_acquire); }

Result<WriterSnapshot> stop_audio_writer(WriterHandle handle) {
  if (handle.stopFlag) handle.stopFlag->store(true, std::memory_order_release);
  // Taking the thread out leaves the handle's destructor nothing to detach. The flag is raised
  // first because the join waits until the body returns.
  std::optional<WriterThread> taken = std::exchange(handle.thread, std::nullopt);
  if (!taken || !taken->thread.joinable()) return fail(microphone_unavailable);
  taken->thread.join();
  std::optional<Result<WriterSnapshot>> result = taken->outcome ? taken->outcome->take() : std::nullopt;
  // An empty outcome means the body threw; an error the body returned is passed on unchanged
  // below.
  if (!result) return fail(microphone_unavailable);
  return std::move(*result);
}

// Passing by value is what does the work: the parameter's destructor raises the stop flag and
// detaches the thread, and the result is not collected.
void drop_audio_writer_handle(WriterHandle handle) { (void)handle; }

}  // namespace lumivare::capture
