// The audio writer on the fake layer over a temporary store: start
// outcomes, the stop reasons, limits, resuming, and the store's joins.

#include "capture/audio/audio_writer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/crypto.hpp"
#include "capture/audio/microphone_names.hpp"
#include "capture/live_audio/live_audio_receiver.hpp"
#include "capture/store/active_capture.hpp"
#include "capture/store/capture_manifest.hpp"
#include "writer_fixture.hpp"

namespace lumivare::capture {
namespace {

using testing::give_to_unprivileged;
using testing::Latch;
using testing::make_sparse_file;
using testing::read_file;
using testing::run_unprivileged;
using testing::u32_at;
using testing::wait_until;
using testing::wav_header;
using testing::write_file;

class AudioWriterTest : public testing::WriterFixture {
 protected:
  // The header's two sizes agree with the file's length.
  void expect_consistent_header(const CaptureManifest& record, std::uint64_t frames) {
    const std::string bytes = read_file(audio(record));
    ASSERT_EQ(bytes.size(), 44 + 2 * frames);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(u32_at(bytes, 4), 36 + 2 * frames);
    EXPECT_EQ(u32_at(bytes, 40), 2 * frames);
  }
};

TEST_F(AudioWriterTest, ReportsTheOpenedMicrophoneAndWritesTheAudioItWasGiven) {
  const CaptureManifest record = recording();
  auto writer = start(record, options());
  ASSERT_TRUE(writer) << writer.error().message;
  EXPECT_EQ(writer->deviceName, "Default Audio Device");
  EXPECT_EQ(writer->deviceId, device_id_digest("default"));
  EXPECT_EQ(writer->sampleRate, 16'000U);

  // Right after the report: a bare header whose sizes are already set.
  const std::string header = read_file(audio(record));
  ASSERT_EQ(header, wav_header({.rate = 16'000, .riff_size = 36, .data_size = 0}));
  struct stat info {};
  ASSERT_EQ(::stat(audio(record).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600U);

  auto stream = layer->stream();
  ASSERT_TRUE(stream->playing());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(stream->deliver(samples(2048, static_cast<std::int16_t>(-16'384))));
  ASSERT_TRUE(wait_until([&] { return writer->snapshot().frames == 6144; }));
  EXPECT_FLOAT_EQ(writer->snapshot().inputLevel, 0.5F);

  auto stopped = stop_audio_writer(std::move(*writer));
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->frames, 6144U);
  EXPECT_EQ(stopped->bytes, 44U + 2 * 6144);
  EXPECT_EQ(stopped->stopReason, stop_reason::none);
  expect_consistent_header(record, 6144);
  EXPECT_EQ(layer->released(), 1);
  // Stopped on request: the record keeps "recording" with its final counts.
  const CaptureManifest saved = stored(record.id);
  EXPECT_EQ(saved.state, "recording");
  EXPECT_EQ(saved.durationMs, 384U);
  EXPECT_EQ(saved.sizeBytes, 44U + 2 * 6144);
  EXPECT_EQ(on_disk(record.id), encode_capture_manifest(saved));
}

TEST_F(AudioWriterTest, StartFailuresAreAnsweredAfterTheThreadEnded) {
  struct Case {
    std::string name;
    std::function<void(testing::FakeAudioLayer&)> arrange;
    std::optional<std::string> device;
    std::string code;
    bool audio_created;
  };
  const std::vector<Case> cases = {
      {"an invalid id", [](auto&) {}, "Default", "invalid_microphone", false},
      {"a busy device", [](auto& l) { l.openError = AudioErrorKind::busy; }, std::nullopt, "microphone_busy", true},
      {"permission refused at play", [](auto& l) { l.playError = AudioErrorKind::permission_denied; }, std::nullopt,
       "microphone_permission_denied", true},
      {"a 24-bit device",
       [](auto& l) {
         l.defaultOverride = StreamConfig{48'000, 1, SampleFormat::s24};
       },
       std::nullopt, "microphone_format_unsupported", true},
      {"no default device", [](auto& l) { l.defaultDevice.reset(); }, std::nullopt, "microphone_unavailable", false},
  };
  for (const Case& c : cases) {
    layer = std::make_shared<testing::FakeAudioLayer>();
    layer->defaultOverride = StreamConfig{16'000, 1, SampleFormat::s16};
    c.arrange(*layer);
    const CaptureManifest record = recording();
    auto writer = start(record, options(), std::nullopt, std::nullopt, c.device);
    ASSERT_FALSE(writer) << c.name;
    EXPECT_EQ(writer.error().code, c.code) << c.name;
    EXPECT_EQ(ended.load(), started.load()) << c.name << ": the thread was joined";
    EXPECT_EQ(std::filesystem::exists(audio(record)), c.audio_created) << c.name;
    if (c.audio_created) {
      EXPECT_EQ(read_file(audio(record)).size(), 44U) << c.name;
    }
  }
}

TEST_F(AudioWriterTest, ADamagedExistingFileIsLeftUntouched) {
  const std::string damaged = "RIFX" + std::string(100, '\x07');
  const CaptureManifest record = recording(16'000, damaged);
  auto writer = start(record, options(), 16'000);
  ASSERT_FALSE(writer);
  EXPECT_EQ(writer.error().code, "capture_storage_unavailable");
  EXPECT_EQ(read_file(audio(record)), damaged);
}

TEST_F(AudioWriterTest, AStartGivenUpNeverWritesAudioWav) {
  // A resumed recording whose microphone takes longer than the deadline.
  const std::string before =
      wav_header({.rate = 16'000, .riff_size = 2036, .data_size = 2000}) + std::string(2000, 'a');
  const CaptureManifest record = recording(16'000, before);
  Latch opened;
  Latch release;
  layer->onOpen = [&] {
    opened.open();
    release.wait();
  };
  AudioWriterOptions o = options();
  o.startDeadline = std::chrono::milliseconds(200);
  auto writer = start(record, o, 16'000);
  ASSERT_FALSE(writer);
  EXPECT_EQ(writer.error().code, "microphone_start_timeout");
  EXPECT_EQ(writer.error().message, "Microphone access did not finish. Check microphone permissions and try again.");
  // Mostly the thread is opening the microphone when the starter gives up.
  // On a slow run it has not got that far yet, sees that it was given up
  // before it opens anything, and ends; audio.wav must be untouched either
  // way, so both orders are checked alike rather than waited out.
  ASSERT_TRUE(wait_until([&] { return opened.is_open() || ended.load() == 1; }));

  // Meanwhile a second attempt appends to the file and sizes its header.
  const std::string appended = wav_header({.rate = 16'000, .riff_size = 6036, .data_size = 6000}) +
                               std::string(2000, 'a') + std::string(4000, 'b');
  write_file(audio(record), appended);
  release.open();
  ASSERT_TRUE(wait_until([&] { return ended.load() == 1; }));
  EXPECT_EQ(read_file(audio(record)), appended);
}

TEST_F(AudioWriterTest, AThreadThatDiesBeforeItsReportWakesTheStarterAtOnce) {
  layer->onOpen = [] { throw std::runtime_error("the layer broke"); };
  const CaptureManifest record = recording();
  const auto began = std::chrono::steady_clock::now();
  auto writer = start(record, options());
  ASSERT_FALSE(writer);
  EXPECT_EQ(writer.error().code, "microphone_start_timeout");
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
  ended.fetch_add(1);  // no end hook runs for a thread that unwound
}

// Every cause a writer stops by itself for, and what it leaves in the record.
TEST_F(AudioWriterTest, StopsByItselfWithTheFirstCause) {
  struct Case {
    std::string name;
    std::function<void(AudioWriterOptions&, std::atomic<bool>& stall)> arrange;
    std::function<void(testing::FakeStreamControl&, const CaptureManifest&, std::atomic<bool>& stall)> act;
    StopReason reason;
    std::string state;
    // The cause is there from the start (no audio, too little space), so the
    // writer's first check can stop it before the test's first chunk arrives
    // when the machine is busy.
    bool may_stop_before_audio = false;
  };
  const auto no_arrangement = [](AudioWriterOptions&, std::atomic<bool>&) {};
  const std::vector<Case> cases = {
      {"the stream's worker ended (channel closed)", no_arrangement,
       [](auto& stream, auto&, auto&) { stream.end_worker(); }, stop_reason::device_lost, "interrupted"},
      {"no chunk for longer than the silence limit",
       [](AudioWriterOptions& o, auto&) { o.silenceLimit = std::chrono::milliseconds(150); },
       [](auto&, auto&, auto&) {}, stop_reason::device_lost, "interrupted", true},
      {"a stream error", no_arrangement, [](auto& stream, auto&, auto&) { stream.report(AudioErrorKind::overrun); },
       stop_reason::device_lost, "interrupted"},
      {"permission withdrawn", no_arrangement,
       [](auto& stream, auto&, auto&) { stream.report(AudioErrorKind::permission_denied); },
       stop_reason::permission_denied, "interrupted"},
      {"the disk stayed away for longer than the writer's backlog holds",
       [](AudioWriterOptions& o, std::atomic<bool>& stall) {
         o.syncFile = [&stall](int fd) {
           while (stall.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
           return ::fsync(fd);
         };
       },
       [](auto& stream, auto&, std::atomic<bool>& stall) {
         stall.store(true);
         std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the writer is inside a housekeeping pass
         // The backlog holds 64 s, 500 chunks of 2048 at 16 kHz; the channel 32 more.
         for (int i = 0; i < 600; ++i) stream.deliver(samples(2048));
         stall.store(false);
       },
       stop_reason::overrun, "interrupted"},
      {"125,829,119 bytes free", [this](AudioWriterOptions&, auto&) { free_bytes.store(125'829'119); },
       [](auto&, auto&, auto&) {}, stop_reason::low_disk, "interrupted", true},
      {"manifest.json replaced by a folder", no_arrangement,
       [this](auto&, const CaptureManifest& record, auto&) {
         std::filesystem::remove(captures() / record.id / "manifest.json");
         std::filesystem::create_directory(captures() / record.id / "manifest.json");
       },
       stop_reason::save_failed, "recording"},
  };
  for (const Case& c : cases) {
    free_bytes.store(std::uint64_t{1} << 40);
    std::atomic<bool> stall{false};
    AudioWriterOptions o = options();
    c.arrange(o, stall);
    const CaptureManifest record = recording();
    auto writer = start(record, std::move(o));
    ASSERT_TRUE(writer) << c.name;
    auto stream = layer->stream();
    const bool delivered = stream->deliver(samples(1600));
    if (!c.may_stop_before_audio) {
      ASSERT_TRUE(delivered) << c.name;
    }
    c.act(*stream, record, stall);
    ASSERT_TRUE(wait_until([&] { return writer->finished(); })) << c.name;
    EXPECT_EQ(writer->snapshot().inputLevel, 0.0F) << c.name;
    auto stopped = stop_audio_writer(std::move(*writer));
    ASSERT_TRUE(stopped) << c.name;
    EXPECT_EQ(stopped->stopReason, c.reason) << c.name;
    const CaptureManifest saved = stored(record.id);
    EXPECT_EQ(saved.state, c.state) << c.name;
    if (c.state == "interrupted") {
      EXPECT_EQ(saved.error, std::string(stop_reason_message(c.reason))) << c.name;
      EXPECT_EQ(on_disk(record.id), encode_capture_manifest(saved)) << c.name;
    }
    expect_consistent_header(record, stopped->frames);
  }
}

TEST_F(AudioWriterTest, ExactlyTheThresholdOfFreeSpaceKeepsRecording) {
  free_bytes.store(125'829'120);
  const CaptureManifest record = recording();
  auto writer = start(record, options());
  ASSERT_TRUE(writer);
  ASSERT_TRUE(wait_until([&] { return passes.load() >= 3; }));
  EXPECT_FALSE(writer->finished());
  auto stopped = stop_audio_writer(std::move(*writer));
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->stopReason, stop_reason::none);
}

TEST_F(AudioWriterTest, AFailedFreeSpaceQueryEndsTheWriterWithTheStorageError) {
  const CaptureManifest record = recording();
  AudioWriterOptions o = options();
  // The query fails only once the audio reached the file: a pass that came
  // first would end the writer before anything was written.
  std::atomic<bool> failing{false};
  o.freeSpace = [&failing](const std::filesystem::path&) -> Result<std::uint64_t> {
    if (failing.load()) return fail(errors::capture_storage_unavailable);
    return std::uint64_t{1} << 40;
  };
  auto writer = start(record, std::move(o));
  ASSERT_TRUE(writer);
  ASSERT_TRUE(layer->stream()->deliver(samples(1000)));
  ASSERT_TRUE(wait_until([&] { return writer->snapshot().frames == 1000; }));
  failing.store(true);
  ASSERT_TRUE(wait_until([&] { return writer->finished(); }));
  EXPECT_EQ(writer->snapshot().stopReason, stop_reason::save_failed);
  auto stopped = stop_audio_writer(std::move(*writer));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().code, "capture_storage_unavailable");
  // The error end still sized the header from what reached the file.
  expect_consistent_header(record, 1000);
}

TEST_F(AudioWriterTest, TheFrameLimitCutsInsideAChunk) {
  // 8 kHz: 115,200,000 frames, a file of 230,400,044 bytes (sparse here).
  constexpr std::uint64_t kLimit = 115'200'000;
  ASSERT_EQ(wav_frame_limit(8'000), kLimit);
  EXPECT_EQ(wav_frame_limit(16'000), 230'400'000U);
  EXPECT_EQ(wav_frame_limit(44'100), kMaxWavFrames);
  EXPECT_EQ(wav_frame_limit(48'000), kMaxWavFrames);
  for (const std::uint64_t existing : {kLimit - 1000, kLimit}) {
    const CaptureManifest record = recording(8'000);
    make_sparse_file(audio(record), wav_header({.rate = 8'000}), 44 + 2 * existing);
    auto writer = start(record, options(), 8'000);
    ASSERT_TRUE(writer);
    EXPECT_EQ(layer->stream()->config().rate, 8'000U);
    EXPECT_EQ(writer->snapshot().frames, existing);
    auto stream = layer->stream();
    stream->deliver(samples(2048));
    ASSERT_TRUE(wait_until([&] { return writer->finished(); }));
    auto stopped = stop_audio_writer(std::move(*writer));
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->stopReason, stop_reason::limit_reached) << existing;
    EXPECT_EQ(stopped->frames, kLimit) << existing;
    EXPECT_EQ(std::filesystem::file_size(audio(record)), 230'400'044U) << existing;
    const std::string head = testing::read_prefix(audio(record), 44);
    EXPECT_EQ(u32_at(head, 40), 2 * kLimit);
    EXPECT_EQ(stored(record.id).error, std::string(stop_reason_message(stop_reason::limit_reached)));
  }
}

TEST_F(AudioWriterTest, AResumedRecordingKeepsItsFilesRateAndAppends) {
  const std::string existing = wav_header({.rate = 16'000}) + std::string(1000, '\x11');
  const CaptureManifest record = recording(16'000, existing);
  layer->defaultOverride = StreamConfig{48'000, 2, SampleFormat::s16};
  auto writer = start(record, options(), 16'000);
  ASSERT_TRUE(writer);
  EXPECT_EQ(writer->sampleRate, 16'000U);
  EXPECT_EQ(layer->stream()->config(), (StreamConfig{16'000, 1, SampleFormat::s16}));
  EXPECT_EQ(writer->snapshot().frames, 500U);
  ASSERT_TRUE(layer->stream()->deliver(samples(2048, 0x2222)));
  ASSERT_TRUE(wait_until([&] { return writer->snapshot().frames == 2548; }));
  auto stopped = stop_audio_writer(std::move(*writer));
  ASSERT_TRUE(stopped);
  expect_consistent_header(record, 2548);
  const std::string bytes = read_file(audio(record));
  EXPECT_EQ(bytes.substr(44, 1000), std::string(1000, '\x11'));
  EXPECT_EQ(bytes.substr(1044, 2), "\x22\x22");
}

TEST_F(AudioWriterTest, ARecordThatMovedOnOrAMapThatWentAreNotSaved) {
  const CaptureManifest record = recording();
  auto writer = start(record, options());
  ASSERT_TRUE(writer);
  CaptureManifest paused = record;
  paused.state = "paused";
  (**testing::records_of(*store).lock())[record.id] = paused;
  const std::string manifest = on_disk(record.id);
  ASSERT_TRUE(layer->stream()->deliver(samples(2048)));
  ASSERT_TRUE(wait_until([&] { return passes.load() >= 2; }));
  EXPECT_EQ(on_disk(record.id), manifest);
  EXPECT_EQ(stored(record.id), paused);

  // The store's map released while the writer runs: saves are skipped.
  std::weak_ptr<Guarded<CaptureRecords>> map = CaptureStoreTestAccess::records_handle(*store);
  CaptureStoreTestAccess::records_handle(*store).reset();
  EXPECT_TRUE(map.expired());
  passes.store(0);
  ASSERT_TRUE(wait_until([&] { return passes.load() >= 2; }));
  auto stopped = stop_audio_writer(std::move(*writer));
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->stopReason, stop_reason::none);
  EXPECT_EQ(on_disk(record.id), manifest);
  CaptureStoreTestAccess::records_handle(*store) = std::make_shared<Guarded<CaptureRecords>>();
}

TEST_F(AudioWriterTest, AnUnwritableFolderIsAStorageFailure) {
  const CaptureManifest record = recording();
  give_to_unprivileged(captures());
  ::chmod((captures() / record.id).c_str(), 0500);
  const int status = run_unprivileged([&] {
    auto writer = start_audio_writer(*store, record, std::nullopt, std::nullopt, std::nullopt, options());
    return !writer && writer.error().code == "capture_storage_unavailable" && !std::filesystem::exists(audio(record));
  });
  EXPECT_EQ(status, 0);
}

TEST_F(AudioWriterTest, FeedsTheLiveTapOnlyWhenTheRecordAskedForIt) {
  for (const bool requested : {true, false}) {
    CaptureManifest record = testing::new_record(testing::new_id());
    record.state = "recording";
    record.sampleRate = 16'000;
    record.liveRequested = requested;
    add_record(record);
    auto [sender, receiver] = new_live_audio_channel();
    auto writer = start(record, options(), std::nullopt, std::move(sender));
    ASSERT_TRUE(writer);
    ASSERT_TRUE(layer->stream()->deliver(samples(std::size_t{2048} * 8)));
    ASSERT_TRUE(wait_until([&] { return writer->snapshot().frames == std::uint64_t{2048} * 8; }));
    ASSERT_TRUE(stop_audio_writer(std::move(*writer)));
    std::vector<std::uint64_t> starts;
    for (LiveTryReceive got = receiver.try_receive(); got.chunk; got = receiver.try_receive()) {
      starts.push_back(got.chunk->startMs);
    }
    EXPECT_TRUE(receiver.try_receive().closed);
    // 16,384 samples: five whole chunks of 3,200 and the rest at the end.
    const std::vector<std::uint64_t> expected =
        requested ? std::vector<std::uint64_t>{0, 200, 400, 600, 800, 1000} : std::vector<std::uint64_t>{};
    EXPECT_EQ(starts, expected);
  }
}

TEST_F(AudioWriterTest, ReconcileSettlesAWriterThatStoppedByItself) {
  const CaptureManifest record = recording();
  auto writer = start(record, options());
  ASSERT_TRUE(writer);
  ASSERT_TRUE(layer->stream()->deliver(samples(4000)));
  ASSERT_TRUE(wait_until([&] { return writer->snapshot().frames == 4000; }));
  layer->stream()->end_worker();
  ASSERT_TRUE(wait_until([&] { return writer->finished(); }));
  activate(record, std::move(*writer));
  ASSERT_TRUE(reconcile_active_capture(*store));
  EXPECT_TRUE(slot_empty());
  const CaptureManifest settled = stored(record.id);
  EXPECT_EQ(settled.state, "interrupted");
  EXPECT_EQ(settled.error, std::string(stop_reason_message(stop_reason::device_lost)));
  EXPECT_EQ(settled.durationMs, 250U);
  EXPECT_EQ(settled.mediaSha256, sha256_hex(read_file(audio(record))));
}

TEST_F(AudioWriterTest, AStopWhileTheWriterFinishesByItselfJoinsItAndSettlesOnce) {
  Latch release;
  std::optional<std::future<Result<CaptureManifest>>> stopping;
  // Declared after the stop's future, so a failed assertion lets the
  // writer go before that future waits for the stop.
  struct OpenOnExit {
    Latch& latch;
    ~OpenOnExit() { latch.open(); }
  } const let_go{release};
  std::atomic<bool> releasing{false};
  layer->onRelease = [&] {
    releasing.store(true);
    release.wait();
  };
  const CaptureManifest record = recording();
  auto writer = start(record, options());
  ASSERT_TRUE(writer);
  ASSERT_TRUE(layer->stream()->deliver(samples(3200)));
  ASSERT_TRUE(wait_until([&] { return writer->snapshot().frames == 3200; }));
  // The next housekeeping pass finds too little space: the writer saves
  // "interrupted" and is then held while it releases its stream.
  free_bytes.store(125'829'119);
  ASSERT_TRUE(wait_until([&] { return releasing.load(); }));
  ASSERT_EQ(stored(record.id).state, "interrupted");
  ASSERT_FALSE(writer->finished());
  const std::shared_ptr<std::atomic<bool>> stop_flag = writer->stopFlag;
  const std::shared_ptr<WriterStatus> status = writer->status;
  activate(record, std::move(*writer));

  stopping = std::async(std::launch::async, [&] {
    return stop_or_pause_capture_locked(*store, record.owner, record.id, CaptureAction::stop);
  });
  // The shutdown goes on once the stop has told the writer to end, or once
  // the stop has answered without doing so.
  ASSERT_TRUE(wait_until(
      [&] { return stop_flag->load() || stopping->wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  release.open();
  const Result<CaptureManifest> settled = stopping->get();
  ASSERT_TRUE(settled) << settled.error().code;
  EXPECT_EQ(settled->state, "saved_local");
  EXPECT_EQ(settled->error, std::nullopt);
  EXPECT_TRUE(slot_empty());

  // Whatever the writer still does, the next reconciliation finds nothing
  // to settle: the stop's record, with the digest of the finished file,
  // stays.
  ASSERT_TRUE(wait_until([&] { return status->finished.load(); }));
  ASSERT_TRUE(reconcile_active_capture(*store));
  EXPECT_EQ(stored(record.id), *settled);
  EXPECT_EQ(on_disk(record.id), encode_capture_manifest(*settled));
  EXPECT_EQ(settled->mediaSha256, sha256_hex(read_file(audio(record))));
}

TEST_F(AudioWriterTest, SigningOutStopsTheRunningWriterAndSavesItsAudio) {
  const CaptureManifest record = recording();
  auto writer = start(record, options());
  ASSERT_TRUE(writer);
  ASSERT_TRUE(layer->stream()->deliver(samples(3200)));
  ASSERT_TRUE(wait_until([&] { return writer->snapshot().frames == 3200; }));
  activate(record, std::move(*writer));
  ASSERT_TRUE(interrupt_active_recordings(*store));
  EXPECT_TRUE(slot_empty());
  const CaptureManifest settled = stored(record.id);
  EXPECT_EQ(settled.state, "saved_local");
  EXPECT_EQ(settled.durationMs, 200U);
  EXPECT_EQ(settled.mediaSha256, sha256_hex(read_file(audio(record))));
  expect_consistent_header(record, 3200);
}

}  // namespace
}  // namespace lumivare::capture

namespace lumivare::capture {
namespace {

// A progress save held by the disk between the flush of its temporary and
// the rename (as a busy disk holds an fsync for seconds) holds no lock of
// the records: a reader and a command's save go through meanwhile, and the
// command's change is neither replaced by the older copy nor lost.
TEST_F(AudioWriterTest, AProgressSaveWaitingForTheDiskLetsTheRecordsBeReadAndChanged) {
  const CaptureManifest record = recording();
  auto writer = start(record, options());
  ASSERT_TRUE(writer);
  ASSERT_TRUE(layer->stream()->deliver(samples(1600)));
  // After a save of the writer's own, the record is one the store put.
  ASSERT_TRUE(wait_until([&] { return passes.load() >= 2; }));
  CaptureManifest changed = stored(record.id);
  changed.title = "Changed while the disk was slow";
  Latch held;
  Latch release;
  auto first = std::make_shared<std::atomic<bool>>(true);
  // Holds the first write that comes, between its flush and its rename.
  const auto hold_first = [&held, &release, first] {
    if (first->exchange(false)) {
      held.open();
      release.wait();
    }
    return false;
  };
  manifest_writes.set({.fail_before_rename = hold_first, .fail_directory_sync = {}});
  held.wait();

  std::atomic<bool> read{false};
  std::thread reader([&] {
    (void)store->update_records([](RecordsEdit&) -> Result<void> { return {}; });
    read.store(true);
  });
  std::atomic<bool> saved{false};
  std::thread saver([&] {
    EXPECT_TRUE(save_capture(*store, changed));
    saved.store(true);
  });
  EXPECT_TRUE(wait_until([&] { return read.load() && saved.load(); }));
  release.open();
  reader.join();
  saver.join();

  // A later pass saves the counts on top of the change.
  const int after = passes.load();
  ASSERT_TRUE(layer->stream()->deliver(samples(400)));
  ASSERT_TRUE(wait_until([&] { return passes.load() >= after + 2; }));
  auto stopped = stop_audio_writer(std::move(*writer));
  ASSERT_TRUE(stopped);
  const CaptureManifest kept = stored(record.id);
  EXPECT_EQ(kept.title, "Changed while the disk was slow");
  EXPECT_EQ(kept.durationMs, stopped->frames * 1000 / 16'000);
  EXPECT_EQ(on_disk(record.id), encode_capture_manifest(kept));
}

}  // namespace
}  // namespace lumivare::capture

namespace lumivare::capture {
namespace {

// A stop asked for while the disk is away waits for it, and the file then
// holds every sample taken before the stop.
TEST_F(AudioWriterTest, AStopDuringADiskStallWritesEverythingTakenBeforeIt) {
  std::atomic<bool> stall{false};
  std::atomic<bool> stalled{false};
  AudioWriterOptions o = options();
  o.syncFile = [&](int fd) {
    while (stall.load()) {
      stalled.store(true);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return ::fsync(fd);
  };
  const CaptureManifest record = recording();
  auto writer = start(record, std::move(o));
  ASSERT_TRUE(writer);
  auto stream = layer->stream();
  ASSERT_TRUE(stream->deliver(samples(1600)));
  ASSERT_TRUE(wait_until([&] { return writer->snapshot().frames == 1600; }));
  stall.store(true);
  ASSERT_TRUE(wait_until([&] { return stalled.load(); }));
  // Fewer chunks than the channel holds, so that a taker the machine keeps
  // from running cannot lose any: some are taken before the stop, the rest
  // are drained at the stop.
  for (int i = 0; i < 31; ++i) ASSERT_TRUE(stream->deliver(samples(2048))) << i;

  const std::shared_ptr<std::atomic<bool>> stop_flag = writer->stopFlag;
  std::optional<Result<WriterSnapshot>> stopped;
  std::thread stopper([&] { stopped = stop_audio_writer(std::move(*writer)); });
  ASSERT_TRUE(wait_until([&] { return stop_flag->load(); }));
  stall.store(false);
  stopper.join();
  ASSERT_TRUE(stopped && *stopped);
  EXPECT_EQ((*stopped)->stopReason, stop_reason::none);
  EXPECT_EQ((*stopped)->frames, 1600U + 31U * 2048U);
  expect_consistent_header(record, (*stopped)->frames);
}

}  // namespace
}  // namespace lumivare::capture
