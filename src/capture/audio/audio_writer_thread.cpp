// The audio-writer thread: start phase, main loop with housekeeping,
// shutdown, and the error end. The thread does the disk work; its taker
// (sample_taker.hpp) drains the sample channel into the backlog meanwhile,
// so no write, sync or progress save here can hold the microphone back.

#include "capture/audio/audio_writer_thread.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "base/errors.hpp"
#include "base/pass_on.hpp"
#include "capture/audio/input_stream.hpp"
#include "capture/audio/microphone_names.hpp"
#include "capture/audio/sample_backlog.hpp"
#include "capture/audio/sample_ring.hpp"
#include "capture/audio/sample_taker.hpp"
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

    const std::uint64_t frames = status_.frames.load(std::memory_order_relaxed);
    LiveAudioTap tap = new_live_audio_tap(rate_, frames, std::nullopt);
    backlog_ = std::make_shared<SampleBacklog>(backlog_capacity(rate_));
    SampleChannel channel = new_sample_channel();
    auto stream = build_input_stream(layer, *device, *config, std::move(channel.sender), context_.status);
    if (!stream) return pass_on(stream);
    stream_ = std::move(*stream);

    if (report_.abandoned()) return fail(microphone_unavailable);
    if (!wav_->flush() || context_.options.syncFile(sync_fd_.get()) != 0) return storage_failure();

    if (stop_requested()) return fail(microphone_unavailable);
    auto taker =
        SampleTaker::start(TakerSetup{std::move(channel.receiver), backlog_, context_.status, context_.liveSlot,
                                      std::move(tap), rate_, frames, context_.options.receiveTimeout});
    if (!taker) return pass_on(taker);
    taker_ = std::move(*taker);
    if (auto played = play_input_stream(*stream_); !played) return played;
    if (!report_.send(std::move(report))) return fail(microphone_unavailable);
    last_housekeeping_ = started_ = Clock::now();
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
    while (status_.stopReason.load(std::memory_order_acquire) == stop_reason::none) {
      const SampleBacklog::Wait got = backlog_->wait_for_samples(options.receiveTimeout);
      if (got == SampleBacklog::Wait::closed) {
        // The taker found the channel closed: the stream's callbacks are
        // gone, the device went away.
        status_.set_stop_reason(stop_reason::device_lost);
        break;
      }
      if (got == SampleBacklog::Wait::samples) {
        if (auto written = write_backlog_front(); !written) return written;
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
    if (began - std::max(started_, taker_->last_chunk()) > options.silenceLimit) {
      status_.set_stop_reason(stop_reason::device_lost);
    }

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

  // Writes one chunk's worth of the oldest taken samples, so housekeeping
  // keeps its cadence while the writer catches up after a stall. The taker
  // has already cut them at the frame limit.
  Result<void> write_backlog_front() {
    const std::span<const std::int16_t> samples = backlog_->front(kSampleChunkFrames);
    if (auto written = wav_->write_samples(samples); !written) return written;
    backlog_->release(samples.size());
    status_.frames.fetch_add(samples.size(), std::memory_order_relaxed);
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
    // Everything taken before the stop goes into the file.
    taker_->finish();
    while (!backlog_->front(1).empty()) {
      if (auto written = write_backlog_front(); !written) return error_end(std::move(written.error()));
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

  // The taker holds the channel's receiving end and the live tap: ending
  // it releases both.
  void release_channel_and_tap() {
    if (!taker_) return;
    taker_->quit();
    taker_figures_ = taker_->figures();
    taker_.reset();
  }

  void notify_end() {
    if (!context_.options.onWriterEnd) return;
    WriterEndFigures figures;
    if (taker_figures_) {
      figures.ringHighWater = taker_figures_->ringHighWater;
      figures.longestAwayFromChannel = taker_figures_->longestAway;
    }
    if (backlog_) {
      figures.backlogHighWaterSamples = backlog_->high_water();
      figures.backlogCapacitySamples = backlog_->capacity();
    }
    context_.options.onWriterEnd(figures);
  }

  WriterStartSender report_;
  WriterThreadContext context_;
  WriterStatus& status_;
  std::uint32_t rate_ = 0;
  std::optional<WavWriter> wav_;
  UniqueFd sync_fd_;
  std::shared_ptr<SampleBacklog> backlog_;
  std::unique_ptr<AudioInputStream> stream_;
  std::unique_ptr<SampleTaker> taker_;
  std::optional<TakerFigures> taker_figures_;
  Clock::time_point last_housekeeping_;
  Clock::time_point started_;
};

}  // namespace

Result<WriterSnapshot> audio_writer_thread(WriterStartSender report, WriterThreadContext context) {
  AudioWriter writer(std::move(report), std::move(context));
  return writer.run();
}

namespace {

// The whole save under one hold of the records lock, fsyncs included.
Result<void> persist_under_records_lock(const ProgressContext& context, const WriterSnapshot& snapshot) {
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

// The record with the writer's counts folded in, and the stored state of it
// that the copy was made from.
struct ProgressCopy {
  CaptureManifest record;
  std::uint64_t revision = 0;
};

}  // namespace

// A busy disk holds the temporary's fsync for seconds, and the status polls
// wait for the records lock: so the copy is made under the lock, written and
// flushed without it, and put in place (renamed and put in the map) under
// it only if nobody stored the record meanwhile. Every rename happens under
// the lock and in the map's order, so an older manifest never replaces a
// newer one; when the record did change meanwhile, the save is made again
// the old way from the record as it is now.
Result<void> persist_recording_progress(const ProgressContext& context, const WriterSnapshot& snapshot) {
  auto copied = context.records.update_records([&](RecordsEdit& records) -> Result<std::optional<ProgressCopy>> {
    const CaptureManifest* found = records.find(context.id);
    if (found == nullptr || found->state != CaptureState::recording) return std::optional<ProgressCopy>();
    ProgressCopy copy{*found, found->revision.value()};
    apply_writer_status(copy.record, snapshot);
    return copy;
  });
  if (!copied) return pass_on(copied);
  if (!*copied) return {};
  ProgressCopy& copy = **copied;
  // A revision of 0 is not known: nothing could tell a change from it.
  if (copy.revision == 0) return persist_under_records_lock(context, snapshot);

  auto prepared = prepare_capture_manifest(context.capturesDir, copy.record, context.manifestWrites);
  if (!prepared) return std::unexpected(std::move(prepared.error().error));
  bool placed = false;
  auto put = context.records.update_records([&](RecordsEdit& records) -> Result<void> {
    const CaptureManifest* found = records.find(context.id);
    if (found == nullptr || found->revision.value() != copy.revision) return {};
    if (auto replaced = prepared->replace_target(); !replaced)
      return std::unexpected(std::move(replaced.error().error));
    placed = true;
    (void)records.put(std::move(copy.record));
    return {};
  });
  if (!put) return put;
  // Dropping the prepared write removes its temporary: the file stays as
  // whoever stored the record meanwhile left it.
  if (!placed) return persist_under_records_lock(context, snapshot);
  if (auto finished = prepared->finish(); !finished) return std::unexpected(std::move(finished.error().error));
  return {};
}

}  // namespace lumivare::capture
