/*
 * Launches the writer thread and blocks until it answers or the deadline passes. Both sides meet
 * in a channel guarded by one mutex, where either the thread's answer or the starter's giving up
 * comes first and settles the start. Status, stop flag and live slot are shared with the thread
 * and pass to the caller in the handle on success.
 */
#include "capture/audio/audio_writer.hpp"

#include <algorithm>
#include <utility>

#include "base/pass_on.hpp"
#include "capture/audio/audio_writer_thread.hpp"
#include "capture/audio/writer_start_channel.hpp"
#include "capture/live_audio/live_audio_tap.hpp"
#include "capture/store/capture_files.hpp"

namespace lumivare::capture {

std::uint64_t wav_frame_limit(std::uint32_t rate) noexcept {
  // 14,400 seconds are 4 hours. At 16000 Hz that is 230,400,000 frames; at 48000 Hz it would be
  // 691,200,000, so the cap applies, after about 3.1 hours. The product is 64-bit because rates
  // above about 298 kHz would overflow 32 bits.
  return std::min<std::uint64_t>(std::uint64_t{rate} * 14'400, kMaxWavFrames);
}

bool WriterStartChannel::send(WriterStartMessage message) {
  std::lock_guard lock(mutex_);
  // Only the first message counts: an error sent after a successful start is dropped, and a writer
  // whose starter gave up learns it from the false.
  if (decision_ != Decision::waiting) return false;
  message_ = std::move(message);
  decision_ = Decision::answered;
  changed_.notify_all();
  return true;
}

bool WriterStartChannel::abandoned() {
  std::lock_guard lock(mutex_);
  return decision_ == Decision::abandoned;
}

void WriterStartChannel::close_sender() {
  std::lock_guard lock(mutex_);
  sender_closed_ = true;
  changed_.notify_all();
}

std::optional<WriterStartMessage> WriterStartChannel::wait_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  changed_.wait_until(lock, deadline, [&] { return message_.has_value() || sender_closed_; });
  if (message_) return std::exchange(message_, std::nullopt);
  // Set under the same lock that found no message, so a late send cannot slip in between: it gets
  // false, and the writer ends its start as failed.
  decision_ = Decision::abandoned;
  return std::nullopt;
}

Result<WriterHandle> start_audio_writer(CaptureStore& store, const CaptureManifest& record,
                                        std::optional<std::string> device_id,
                                        std::optional<std::uint32_t> required_rate,
                                        std::optional<LiveAudioSender> live_sender, AudioWriterOptions options) {
  ProgressContext progress{record.id, store.captures_dir(), store.weak_records(), store.manifest_writes()};
  auto folder = resolve_capture_dir(store, record.id);
  if (!folder) return pass_on(folder);
  if (!record.liveRequested) live_sender.reset();

  if (!options.layer) options.layer = alsa_input_layer();
  if (!options.freeSpace)
    options.freeSpace = [](const std::filesystem::path& path) { return available_bytes_or_error(path); };
  if (!options.syncFile) options.syncFile = [](int fd) { return ::fsync(fd); };
  // Taken before the thread exists, so launching it and opening the device both count against the
  // limit.
  const auto deadline = std::chrono::steady_clock::now() + options.startDeadline;

  auto status = std::make_shared<WriterStatus>();
  auto stop_flag = std::make_shared<std::atomic<bool>>(false);
  auto slot = std::make_shared<LiveTapSlot>(std::move(live_sender));
  auto channel = std::make_shared<WriterStartChannel>();

  WriterThreadContext context{
      *folder / "audio.wav", std::move(progress), std::move(device_id), required_rate, slot, status, stop_flag,
      std::move(options)};
  auto thread =
      start_writer_thread(status, [report = WriterStartSender(channel), context = std::move(context)]() mutable {
        return audio_writer_thread(std::move(report), std::move(context));
      });
  if (!thread) return pass_on(thread);

  std::optional<WriterStartMessage> answer = channel->wait_until(deadline);
  if (answer && std::holds_alternative<WriterStartReport>(*answer)) {
    WriterStartReport& report = std::get<WriterStartReport>(*answer);
    WriterHandle handle;
    handle.deviceName = std::move(report.deviceName);
    handle.deviceId = std::move(report.deviceId);
    handle.sampleRate = report.sampleRate;
    handle.status = std::move(status);
    handle.stopFlag = std::move(stop_flag);
    handle.liveSlot = std::move(slot);
    handle.thread = std::move(*thread);
    return handle;
  }
  // Set before the join or detach, so a writer still starting can see it and end.
  stop_flag->store(true, std::memory_order_release);
  if (answer) {
    // The thread has ended its start with this error or is about to: the
    // start phase takes no lock of the store, so joining here is safe.
    thread->thread.join();
    return std::unexpected(std::move(std::get<CommandError>(*answer)));
  }
  // Not joined: the thread may still be stuck opening the device, which would hold the caller past
  // the deadline. Its own shared pointers keep the channel, status and flag alive.
  thread->thread.detach();
  return fail(microphone_start_timeout);
}

}  // namespace lumivare::capture
