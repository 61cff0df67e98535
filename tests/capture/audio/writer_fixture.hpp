/*
 * A test makes a record with recording(), passes it with options() to start(), and then steers the
 * running writer through the layer and the atomics. The callbacks in options() capture the fixture
 * by raw pointer, so the fixture has to outlive each writer it started. TearDown enforces this by
 * waiting until ended has caught up with started.
 */
#pragma once
// A temporary store, a fake audio layer and short writer timings, for
// running the real audio writer.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "../store/store_fixture.hpp"
#include "capture/audio/audio_writer.hpp"
#include "fake_audio_layer.hpp"

namespace lumivare::capture::testing {

// Opens once, then lets every waiter through.
class Latch {
 public:
  void open() {
    {
      // The lock ends before notify_all, so a woken waiter does not run straight into a mutex that
      // is still held.
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    // The predicate covers a latch opened before wait() was called, as well as spurious wakeups.
    changed_.wait(lock, [&] { return open_; });
  }
  bool is_open() {
    std::lock_guard lock(mutex_);
    return open_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

class WriterFixture : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    // Mono s16 from 8'000 to 96'000; the default of 16'000 lies inside and equals the default rate
    // of recording().
    layer->ranges = {{8'000, 96'000, 1, SampleFormat::s16}};
    layer->defaultOverride = StreamConfig{16'000, 1, SampleFormat::s16};
  }

  void TearDown() override {
    StoreFixture::TearDown();
    // A detached writer may still be finishing: wait for it.
    EXPECT_TRUE(wait_until([&] { return ended.load() >= started.load(); }));
  }

  AudioWriterOptions options() {
    AudioWriterOptions o;
    o.layer = layer;
    o.startDeadline = std::chrono::seconds(10);
    o.housekeepingInterval = std::chrono::milliseconds(40);
    o.receiveTimeout = std::chrono::milliseconds(10);
    // Reads free_bytes on each call, so a test can make space run out while the writer runs.
    o.freeSpace = [this](const std::filesystem::path&) -> Result<std::uint64_t> { return free_bytes.load(); };
    o.onHousekeeping = [this](const HousekeepingTimes&) { passes.fetch_add(1); };
    o.onWriterEnd = [this](const WriterEndFigures&) { ended.fetch_add(1); };
    return o;
  }

  CaptureManifest recording(std::uint32_t rate = 16'000, std::string_view audio = {}) {
    CaptureManifest record = new_record(new_id());
    record.state = "recording";
    record.sampleRate = rate;
    return add_record(record, audio);
  }

  Result<WriterHandle> start(const CaptureManifest& record, AudioWriterOptions o,
                             std::optional<std::uint32_t> required_rate = std::nullopt,
                             std::optional<LiveAudioSender> live = std::nullopt,
                             std::optional<std::string> device = std::nullopt) {
    // Counted before the call and whatever its result, so TearDown expects an onWriterEnd for a
    // failed start too.
    started.fetch_add(1);
    return start_audio_writer(*store, record, std::move(device), required_rate, std::move(live), std::move(o));
  }

  std::filesystem::path audio(const CaptureManifest& record) { return captures() / record.id / "audio.wav"; }

  static std::vector<std::int16_t> samples(std::size_t count, std::int16_t value = 1000) {
    return std::vector<std::int16_t>(count, value);
  }

  std::shared_ptr<FakeAudioLayer> layer = std::make_shared<FakeAudioLayer>();
  std::atomic<std::uint64_t> free_bytes{std::uint64_t{1} << 40};
  std::atomic<int> started{0};
  std::atomic<int> ended{0};
  std::atomic<int> passes{0};  // housekeeping passes of every writer
};

}  // namespace lumivare::capture::testing
