// The audio-writer thread: start phase, main loop with housekeeping,
// shutdown, and the error end.

#include "capture/audio/audio_writer_thread.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "base/errors.hpp"
#include "base/pass_on.hpp"
#include "capture/audio/input_stream.hpp"
#include "capture/audio/microphone_names.hpp"
#include "capture/audio/sample_ring.hpp"
#include "capture/audio/wav_writer.hpp"
#include "capture/store/capture_files.hpp"
#include "capture/store/capture_manifest.hpp"
#include "capture/store/wav_header.hpp"

namespace lumivare::capture {
namespace {

using Clock = std::chrono::steady_clock;

class AudioWriter {
 public:
  AudioWriter(WriterStartSender report, WriterThreadContext context)
      : report_(std::move(report)), context_(std::move(context)), status_(*context_.status) {}

  Result<WriterSnapshot> run() {
    auto started = start();
    if (!started) return error_end(std::move(started.error()));
    if (!stop_requested()) {
      if (auto looped = main_loop(); !looped) return error_end(std::move(looped.error()));
    }
    return shutdown();
  }

 private:
  bool stop_requested() const { return context_.stopFlag->load(std::memory_order_acquire); }

  Result<void> start() {
    AudioInputLayer& layer = *context_.options.layer;
    auto device = resolve_input_device(layer, context_.deviceId);
    if (!device) return pass_on(device);
    auto config = choose_input_config(layer, *device, context_.requiredRate);
    if (!config) return pass_on(config);
    rate_ = config->rate;
    WriterStartReport report{device_display_name(*device), device_id_digest(device->identifier), rate_};

    // A starter that has given up may already have handed the recording to
    // another writer: this one must not touch audio.wav at all.
    if (report_.abandoned()) return fail(microphone_unavailable);
    if (auto opened = open_audio(); !opened) return opened;

    tap_ = new_live_audio_tap(rate_, status_.frames.load(std::memory_order_relaxed), std::nullopt);
    SampleChannel channel = new_sample_channel();
    receiver_.emplace(std::move(channel.receiver));
    auto stream = build_input_stream(layer, *device, *config, std::move(channel.sender), context_.status);
    if (!stream) return pass_on(stream);
    stream_ = std::move(*stream);

    if (report_.abandoned()) return fail(microphone_unavailable);
    if (!wav_->flush() || context_.options.syncFile(sync_fd_.get()) != 0) return storage_failure();

    if (stop_requested()) return fail(microphone_unavailable);
    if (auto played = play_input_stream(*stream_); !played) return played;
    if (!report_.send(std::move(report))) return fail(microphone_unavailable);
    last_housekeeping_ = last_chunk_ = Clock::now();
    return {};
  }

  Result<void> open_audio() {
    struct stat info {};
    if (::stat(context_.audioPath.c_str(), &info) == 0) {
      auto repaired = repair_wav_header(context_.audioPath, rate_);
      if (!repaired) return pass_on(repaired);
      status_.frames.store(repaired->frames, std::memory_order_relaxed);
      auto appended = WavWriter::append(context_.audioPath);
      if (!appended) return pass_on(appended);
      wav_.emplace(std::move(*appended));
    } else {
      auto created = WavWriter::create(context_.audioPath, rate_);
      if (!created) return pass_on(created);
      wav_.emplace(std::move(*created));
    }
    std::uint64_t size = 0;
    auto sync_fd = open_regular_file(context_.audioPath, O_RDWR, size);
    if (!sync_fd) return storage_failure();
    sync_fd_ = std::move(*sync_fd);
    return {};
  }

  Result<void> main_loop() {
    const AudioWriterOptions& options = context_.options;
    SampleRing& ring = receiver_->ring();
    while (status_.stopReason.load(std::memory_order_acquire) == stop_reason::none) {
      restart_live_audio_tap(tap_, *context_.liveSlot, seen_generation_, rate_,
                             status_.frames.load(std::memory_order_relaxed));
      const SampleRing::Wait got = ring.wait_for_chunk(options.receiveTimeout);
      if (got == SampleRing::Wait::closed) {
        // The stream's callbacks are gone: the device went away.
        status_.set_stop_reason(stop_reason::device_lost);
        break;
      }
      if (got == SampleRing::Wait::chunk) {
        auto written = write_front_chunk(ring);
        if (!written) return written;
        last_chunk_ = Clock::now();
      }
      if (Clock::now() - last_housekeeping_ >= options.housekeepingInterval) {
        if (auto kept = housekeeping(); !kept) return kept;
      }
      if (stop_requested()) break;
    }
    return {};
  }

  Result<void> housekeeping() {
    const AudioWriterOptions& options = context_.options;
    HousekeepingTimes times;
    const auto began = Clock::now();
    if (began - last_chunk_ > options.silenceLimit) status_.set_stop_reason(stop_reason::device_lost);

    auto available = options.freeSpace(context_.audioPath.parent_path());
    const auto after_free_space = Clock::now();
    times.freeSpace = after_free_space - began;
    if (!available) return storage_failure();
    if (*available < kMinFreeBytes) status_.set_stop_reason(stop_reason::low_disk);

    if (auto finalized = finalize_wav_header(); !finalized) return finalized;
    const auto after_header = Clock::now();
    times.headerAndSync = after_header - after_free_space;

    if (!persist_recording_progress(context_.progress, status_.snapshot())) {
      status_.set_stop_reason(stop_reason::save_failed);
    }
    last_housekeeping_ = Clock::now();
    times.progressSave = last_housekeeping_ - after_header;
    times.total = last_housekeeping_ - began;
    if (options.onHousekeeping) options.onHousekeeping(times);
    return {};
  }

  Result<void> write_front_chunk(SampleRing& ring) {
    const SampleChunk& chunk = ring.front();
    auto written = write_wav_block(std::span<const std::int16_t>(chunk.samples.data(), chunk.count));
    ring.release();
    return written;
  }

  Result<void> write_wav_block(std::span<const std::int16_t> samples) {
    const std::uint64_t before = status_.frames.load(std::memory_order_relaxed);
    const std::uint64_t limit = wav_frame_limit(rate_);
    const std::uint64_t remaining = before >= limit ? 0 : limit - before;
    const std::uint64_t n = std::min<std::uint64_t>(remaining, samples.size());
    const auto kept = samples.first(static_cast<std::size_t>(n));
    if (auto written = wav_->write_samples(kept); !written) return written;
    status_.frames.fetch_add(n, std::memory_order_relaxed);
    if (samples.size() > remaining || before + n >= limit) status_.set_stop_reason(stop_reason::limit_reached);
    if (n > 0) feed_live_audio_tap(tap_, before, kept);
    return {};
  }

  Result<void> finalize_wav_header() {
    if (!wav_->flush()) return storage_failure();
    return sync_and_measure();
  }

  Result<void> sync_and_measure() {
    if (context_.options.syncFile(sync_fd_.get()) != 0) return storage_failure();
    struct stat info {};
    if (::fstat(sync_fd_.get(), &info) != 0) return storage_failure();
    status_.bytes.store(static_cast<std::uint64_t>(info.st_size), std::memory_order_relaxed);
    return {};
  }

  Result<WriterSnapshot> shutdown() {
    // Waits for the capture worker: no chunk is produced after this.
    stream_.reset();
    SampleRing& ring = receiver_->ring();
    while (ring.poll_chunk() == SampleRing::Wait::chunk) {
      if (auto written = write_front_chunk(ring); !written) return error_end(std::move(written.error()));
    }
    if (auto finalized = finalize_wav_header(); !finalized) return error_end(std::move(finalized.error()));
    auto closed = wav_->finalize();
    wav_.reset();
    if (!closed || context_.options.syncFile(sync_fd_.get()) != 0) {
      return error_end(new_command_error(errors::capture_storage_unavailable));
    }
    const WriterSnapshot snapshot = status_.snapshot();
    (void)persist_recording_progress(context_.progress, snapshot);
    release_channel_and_tap();
    sync_fd_.reset();
    status_.set_input_level(0.0F);
    notify_end();
    return snapshot;
  }

  Result<WriterSnapshot> error_end(CommandError error) {
    stream_.reset();
    release_channel_and_tap();
    sync_fd_.reset();
    if (wav_) {
      // Given up: another writer may own audio.wav by now, so nothing is
      // written; otherwise the header is brought in line with the samples
      // that reached the file as the writer goes.
      if (report_.abandoned()) wav_->abandon();
      wav_.reset();
    }
    status_.set_stop_reason(stop_reason::save_failed);
    status_.set_input_level(0.0F);
    (void)report_.send(error);
    notify_end();
    return std::unexpected(std::move(error));
  }

  void release_channel_and_tap() {
    if (receiver_) {
      ring_high_water_ = receiver_->ring().high_water();
      receiver_.reset();
    }
    drop_live_audio_tap(tap_);
  }

  void notify_end() {
    if (context_.options.onWriterEnd) context_.options.onWriterEnd(ring_high_water_);
  }

  WriterStartSender report_;
  WriterThreadContext context_;
  WriterStatus& status_;
  std::uint32_t rate_ = 0;
  std::optional<WavWriter> wav_;
  UniqueFd sync_fd_;
  LiveAudioTap tap_;
  std::uint64_t seen_generation_ = 0;
  std::optional<SampleReceiver> receiver_;
  std::size_t ring_high_water_ = 0;
  std::unique_ptr<AudioInputStream> stream_;
  Clock::time_point last_housekeeping_;
  Clock::time_point last_chunk_;
};

}  // namespace

Result<WriterSnapshot> audio_writer_thread(WriterStartSender report, WriterThreadContext context) {
  AudioWriter writer(std::move(report), std::move(context));
  return writer.run();
}

Result<void> persist_recording_progress(const ProgressContext& context, const WriterSnapshot& snapshot) {
  return context.records.update_records([&](RecordsEdit& records) -> Result<void> {
    const CaptureManifest* found = records.find(context.id);
    if (found == nullptr || found->state != CaptureState::recording) return {};
    CaptureManifest copy = *found;
    apply_writer_status(copy, snapshot);
    if (auto written = write_capture_manifest(context.capturesDir, copy, context.manifestWrites); !written) {
      return pass_on(written);
    }
    (void)records.put(std::move(copy));
    return {};
  });
}

}  // namespace lumivare::capture
