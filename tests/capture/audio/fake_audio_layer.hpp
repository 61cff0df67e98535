#pragma once
// An audio input layer the tests control: its devices, ranges, default
// configuration and failures are fields; its streams either deliver what a
// test hands them (on the test's thread, standing in for the capture
// worker) or pace a signal in real time on a worker of their own.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "capture/audio/audio_input.hpp"

namespace lumivare::capture::testing {

// The callbacks of one opened stream, shared by the stream and the test.
class FakeStreamControl {
 public:
  FakeStreamControl(StreamConfig config, AudioDataCallback on_data, AudioErrorCallback on_error)
      : config_(config), on_data_(std::move(on_data)), on_error_(std::move(on_error)) {}

  // Delivers 16-bit samples as the capture worker would; false once the
  // stream is released or its worker ended.
  bool deliver(const std::vector<std::int16_t>& samples) {
    return deliver_bytes(reinterpret_cast<const std::byte*>(samples.data()), samples.size() * 2, samples.size());
  }
  bool deliver_bytes(const std::byte* data, std::size_t bytes, std::size_t samples) {
    std::lock_guard lock(mutex_);
    if (!on_data_) return false;
    on_data_(std::span<const std::byte>(data, bytes), samples);
    return true;
  }
  bool report(AudioErrorKind kind) {
    std::lock_guard lock(mutex_);
    if (!on_error_) return false;
    on_error_(kind);
    return true;
  }
  // The worker ends by itself (the device went away): the callbacks go.
  void end_worker() {
    std::lock_guard lock(mutex_);
    on_data_ = nullptr;
    on_error_ = nullptr;
  }
  bool playing() const { return playing_.load(); }
  void set_playing() { playing_.store(true); }
  const StreamConfig& config() const { return config_; }

 private:
  StreamConfig config_;
  std::mutex mutex_;  // guards the callbacks: none runs after the release
  AudioDataCallback on_data_;
  AudioErrorCallback on_error_;
  std::atomic<bool> playing_{false};
};

// A signal delivered in real time: `frames` mono frames per call.
struct FakePacing {
  std::size_t frames = 2048;
  std::function<std::int16_t(std::uint64_t index)> sample = [](std::uint64_t i) {
    return static_cast<std::int16_t>((i % 100) * 300 - 15'000);
  };
};

class FakeAudioLayer : public AudioInputLayer {
 public:
  std::optional<AudioDevice> defaultDevice = AudioDevice{"default", "Default Audio Device", AudioDirection::both};
  std::vector<AudioDevice> deviceList;
  std::vector<AudioConfigRange> ranges{{8'000, 96'000, 1, SampleFormat::s16}};
  std::optional<StreamConfig> defaultOverride;
  std::optional<AudioErrorKind> devicesError, rangesError, defaultError, openError, playError;
  std::optional<FakePacing> pacing;
  // Runs inside open_input_stream before it answers (a test may block it).
  std::function<void()> onOpen;
  // Runs when a stream is released, before its capture stops (a test may
  // block it to hold the writer in its shutdown).
  std::function<void()> onRelease;

  std::optional<AudioDevice> default_input_device() override { return defaultDevice; }

  AudioResult<std::vector<AudioDevice>> devices() override {
    if (devicesError) return std::unexpected(AudioLayerError{*devicesError, "fake"});
    return deviceList;
  }

  AudioResult<std::vector<AudioConfigRange>> supported_ranges(const AudioDevice&) override {
    if (rangesError) return std::unexpected(AudioLayerError{*rangesError, "fake"});
    return ranges;
  }

  AudioResult<StreamConfig> default_config(const AudioDevice&) override {
    if (defaultError) return std::unexpected(AudioLayerError{*defaultError, "fake"});
    if (defaultOverride) return *defaultOverride;
    return default_config_from_ranges(ranges);
  }

  AudioResult<std::unique_ptr<AudioInputStream>> open_input_stream(const AudioDevice&, const StreamConfig& config,
                                                                   AudioDataCallback on_data,
                                                                   AudioErrorCallback on_error) override;

  // The last stream opened, and how many streams have been released.
  std::shared_ptr<FakeStreamControl> stream() {
    std::lock_guard lock(mutex_);
    return last_;
  }
  int released() const { return released_.load(); }
  void note_released() { released_.fetch_add(1); }
  std::optional<AudioErrorKind> play_error() const { return playError; }

 private:
  std::mutex mutex_;  // guards last_
  std::shared_ptr<FakeStreamControl> last_;
  std::atomic<int> released_{0};
};

class FakeStream final : public AudioInputStream {
 public:
  FakeStream(FakeAudioLayer& layer, std::shared_ptr<FakeStreamControl> control, std::optional<FakePacing> pacing)
      : layer_(layer), control_(std::move(control)), pacing_(std::move(pacing)) {}

  ~FakeStream() override {
    if (layer_.onRelease) layer_.onRelease();
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
    control_->end_worker();
    layer_.note_released();
  }

  AudioResult<void> play() override {
    if (auto error = layer_.play_error()) return std::unexpected(AudioLayerError{*error, "fake"});
    control_->set_playing();
    if (pacing_) worker_ = std::thread([this] { pace(); });
    return {};
  }

 private:
  void pace() {
    const std::uint32_t rate = control_->config().rate;
    const auto period = std::chrono::nanoseconds(1'000'000'000LL * static_cast<long long>(pacing_->frames) / rate);
    auto next = std::chrono::steady_clock::now();
    std::vector<std::int16_t> block(pacing_->frames);
    std::uint64_t index = 0;
    for (;;) {
      for (std::int16_t& sample : block) sample = pacing_->sample(index++);
      next += period;
      {
        std::unique_lock lock(mutex_);
        if (wake_.wait_until(lock, next, [&] { return stopping_; })) return;
      }
      if (!control_->deliver(block)) return;
      // A device buffers only so much: after a stall of this worker (a
      // starved machine) it goes on from now rather than delivering the
      // whole backlog at once, which would fill the sample channel in an
      // instant however quick the writer is.
      if (const auto now = std::chrono::steady_clock::now(); now - next > kMaxCatchUp * period) next = now;
    }
  }

  static constexpr int kMaxCatchUp = 8;

  FakeAudioLayer& layer_;
  std::shared_ptr<FakeStreamControl> control_;
  std::optional<FakePacing> pacing_;
  std::mutex mutex_;  // guards stopping_
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread worker_;
};

inline AudioResult<std::unique_ptr<AudioInputStream>> FakeAudioLayer::open_input_stream(const AudioDevice&,
                                                                                        const StreamConfig& config,
                                                                                        AudioDataCallback on_data,
                                                                                        AudioErrorCallback on_error) {
  if (onOpen) onOpen();
  if (openError) return std::unexpected(AudioLayerError{*openError, "fake"});
  auto control = std::make_shared<FakeStreamControl>(config, std::move(on_data), std::move(on_error));
  {
    std::lock_guard lock(mutex_);
    last_ = control;
  }
  return std::make_unique<FakeStream>(*this, std::move(control), pacing);
}

}  // namespace lumivare::capture::testing
