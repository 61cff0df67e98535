#include "capture/audio/alsa_input.hpp"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/pass_on.hpp"
#include "base/unique_fd.hpp"
#include "capture/audio/alsa_device_hints.hpp"
#include "capture/audio/sample_ring.hpp"

namespace lumivare::capture {
namespace {

constexpr std::uint16_t kProbeMaxChannels = 32;
constexpr std::size_t kMaxRanges = 128;
// How long a wait pauses after a wake-up that brought nothing to read.
constexpr int kEmptyWakePauseMs = 10;

// Range order is ours: the formats the program converts come first, so the
// search (which takes the first fitting range) never lands on a 24-bit or
// DSD range while a convertible one fits.
struct FormatEntry {
  snd_pcm_format_t alsa;
  SampleFormat format;
};
constexpr std::array<FormatEntry, 14> kFormatOrder{{
    {SND_PCM_FORMAT_S16_LE, SampleFormat::s16},
    {SND_PCM_FORMAT_S32_LE, SampleFormat::s32},
    {SND_PCM_FORMAT_FLOAT_LE, SampleFormat::f32},
    {SND_PCM_FORMAT_S8, SampleFormat::s8},
    {SND_PCM_FORMAT_U8, SampleFormat::u8},
    {SND_PCM_FORMAT_U16_LE, SampleFormat::u16},
    {SND_PCM_FORMAT_U32_LE, SampleFormat::u32},
    {SND_PCM_FORMAT_FLOAT64_LE, SampleFormat::f64},
    {SND_PCM_FORMAT_S24_LE, SampleFormat::s24},
    {SND_PCM_FORMAT_U24_LE, SampleFormat::u24},
    {SND_PCM_FORMAT_S24_3LE, SampleFormat::s24},
    {SND_PCM_FORMAT_DSD_U8, SampleFormat::dsd8},
    {SND_PCM_FORMAT_DSD_U16_LE, SampleFormat::dsd16},
    {SND_PCM_FORMAT_DSD_U32_LE, SampleFormat::dsd32},
}};

snd_pcm_format_t alsa_format(SampleFormat format) {
  for (const FormatEntry& entry : kFormatOrder) {
    if (entry.format == format) return entry.alsa;
  }
  return SND_PCM_FORMAT_UNKNOWN;
}

AudioLayerError layer_error(int result) {
  return AudioLayerError{audio_error_kind_from_errno(result), snd_strerror(result)};
}

// ALSA writes its own complaints to standard error unless told otherwise;
// the program keeps standard error for its fixed diagnostic lines.
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}

struct PcmCloser {
  void operator()(snd_pcm_t* pcm) const noexcept { snd_pcm_close(pcm); }
};
using PcmHandle = std::unique_ptr<snd_pcm_t, PcmCloser>;

struct HwParamsFree {
  void operator()(snd_pcm_hw_params_t* params) const noexcept { snd_pcm_hw_params_free(params); }
};
using HwParams = std::unique_ptr<snd_pcm_hw_params_t, HwParamsFree>;

struct HintListFree {
  void operator()(void** hints) const noexcept { snd_device_name_free_hint(hints); }
};
using HintList = std::unique_ptr<void*, HintListFree>;

struct HintTextFree {
  void operator()(char* text) const noexcept { std::free(text); }
};

// One field of a name hint ("NAME", "DESC", "IOID"), when it has one.
std::optional<std::string> hint_text(void* hint, const char* field) {
  const std::unique_ptr<char, HintTextFree> text(snd_device_name_get_hint(hint, field));
  if (!text) return std::nullopt;
  return std::string(text.get());
}

HwParams new_hw_params() {
  snd_pcm_hw_params_t* params = nullptr;
  if (snd_pcm_hw_params_malloc(&params) != 0) return nullptr;
  return HwParams(params);
}

AudioResult<PcmHandle> open_capture(const std::string& name) {
  snd_pcm_t* pcm = nullptr;
  const int opened = snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
  if (opened < 0) return std::unexpected(layer_error(opened));
  return PcmHandle(pcm);
}

class AlsaInputStream final : public AudioInputStream {
 public:
  AlsaInputStream(PcmHandle pcm, StreamConfig config, AudioDataCallback on_data, AudioErrorCallback on_error,
                  UniqueFd wake, std::function<bool()> interrupt_read)
      : pcm_(std::move(pcm)),
        config_(config),
        frame_bytes_(sample_format_bytes(config.format) * config.channels),
        on_data_(std::move(on_data)),
        on_error_(std::move(on_error)),
        wake_(std::move(wake)),
        interrupt_read_(std::move(interrupt_read)),
        chunk_(kSampleChunkFrames * frame_bytes_) {}

  ~AlsaInputStream() override {
    stopping_.store(true, std::memory_order_release);
    const std::uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
    if (worker_.joinable()) worker_.join();
    snd_pcm_drop(pcm_.get());
  }

  AudioResult<void> play() override {
    const int started = snd_pcm_start(pcm_.get());
    if (started < 0) return std::unexpected(layer_error(started));
    try {
      worker_ = std::thread([this] { capture(); });
    } catch (const std::system_error&) {
      return std::unexpected(AudioLayerError{AudioErrorKind::resource_exhausted, "no capture worker"});
    }
    return {};
  }

 private:
  enum class Wait : std::uint8_t { ready, released, failed };

  void capture() noexcept {
    (void)::pthread_setname_np(::pthread_self(), "lumivare-mic");
    std::size_t have = 0;
    // The last read failed and the PCM was recovered: another failure
    // before any frame arrives means the device is not coming back.
    bool recovered = false;
    // The last wake-up brought nothing to read: the next wait pauses first,
    // so a descriptor that keeps reporting ready cannot make a busy loop.
    bool woke_empty = false;
    while (!stopping_.load(std::memory_order_acquire)) {
      std::byte* at = chunk_.data() + have * frame_bytes_;
      const snd_pcm_sframes_t got = read(at, kSampleChunkFrames - have);
      // A signal landed in the read: nothing was taken from the device, so
      // the same read is simply asked again.
      if (got == -EINTR) continue;
      if (got == -EAGAIN || got == 0) {
        const Wait waited = wait_for_data(woke_empty);
        if (waited == Wait::released) break;
        if (waited == Wait::failed) {
          lose_device(have, AudioErrorKind::device_not_available);
          return;
        }
        woke_empty = true;
        continue;
      }
      if (got < 0) {
        const int error = static_cast<int>(got);
        const AudioErrorKind kind = audio_error_kind_from_errno(error);
        if (recovered || kind == AudioErrorKind::device_not_available || snd_pcm_recover(pcm_.get(), error, 1) < 0) {
          lose_device(have, kind);
          return;
        }
        // Recovered from an overrun or a suspend: the frames gathered
        // before it go out first, since the report stops the recording and
        // data after it is dropped; the ones lost are lost.
        if (have > 0) deliver(have);
        have = 0;
        on_error_(kind);
        recovered = true;
        if (snd_pcm_state(pcm_.get()) == SND_PCM_STATE_PREPARED) snd_pcm_start(pcm_.get());
        continue;
      }
      recovered = false;
      woke_empty = false;
      have += static_cast<std::size_t>(got);
      if (have == kSampleChunkFrames) {
        deliver(have);
        have = 0;
      }
    }
    if (have > 0) deliver(have);
  }

  snd_pcm_sframes_t read(std::byte* at, std::size_t frames) {
    if (interrupt_read_ && interrupt_read_()) return -EINTR;
    return snd_pcm_readi(pcm_.get(), at, static_cast<snd_pcm_uframes_t>(frames));
  }

  // The device went away: what was read before goes out, then the error,
  // and the callbacks go with the worker, so the writer also finds its
  // sample channel closed.
  void lose_device(std::size_t have, AudioErrorKind kind) {
    if (have > 0) deliver(have);
    on_error_(kind);
    on_data_ = nullptr;
    on_error_ = nullptr;
  }

  void deliver(std::size_t frames) {
    on_data_(std::span<const std::byte>(chunk_.data(), frames * frame_bytes_), frames * config_.channels);
  }

  // Waits until the PCM has data (or an overrun or suspend for the next
  // read to report), the stream is released, or the device failed. A sound
  // server's PCM whose server has died keeps its descriptor readable and
  // answers the events with an error (-EPIPE from PipeWire's, -EIO from
  // PulseAudio's), or the descriptor reports POLLERR, POLLHUP or POLLNVAL:
  // either is the device gone. `pause_first` (the last wake-up brought
  // nothing) waits a moment, listening only for the release, before looking
  // at the PCM again.
  Wait wait_for_data(bool pause_first) {
    const int count = snd_pcm_poll_descriptors_count(pcm_.get());
    if (count <= 0) return Wait::failed;
    std::vector<pollfd> fds(static_cast<std::size_t>(count) + 1);
    if (snd_pcm_poll_descriptors(pcm_.get(), fds.data(), static_cast<unsigned>(count)) < 0) return Wait::failed;
    fds.back() = pollfd{wake_.get(), POLLIN, 0};
    bool pause = pause_first;
    for (;;) {
      if (pause) {
        pollfd wake{wake_.get(), POLLIN, 0};
        if (::poll(&wake, 1, kEmptyWakePauseMs) > 0) return Wait::released;
      }
      const int ready = ::poll(fds.data(), fds.size(), -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return Wait::failed;
      if (fds.back().revents != 0) return Wait::released;
      unsigned short events = 0;
      if (snd_pcm_poll_descriptors_revents(pcm_.get(), fds.data(), static_cast<unsigned>(count), &events) < 0) {
        return Wait::failed;
      }
      if ((events & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        const snd_pcm_state_t state = snd_pcm_state(pcm_.get());
        return state == SND_PCM_STATE_XRUN || state == SND_PCM_STATE_SUSPENDED ? Wait::ready : Wait::failed;
      }
      if (events != 0) return Wait::ready;
      pause = true;
    }
  }

  PcmHandle pcm_;
  StreamConfig config_;
  std::size_t frame_bytes_;
  AudioDataCallback on_data_;
  AudioErrorCallback on_error_;
  UniqueFd wake_;
  std::function<bool()> interrupt_read_;
  std::vector<std::byte> chunk_;  // the frames gathered for the next callback
  std::atomic<bool> stopping_{false};
  std::thread worker_;
};

class AlsaInputLayer final : public AudioInputLayer {
 public:
  explicit AlsaInputLayer(std::function<bool()> interrupt_read) : interrupt_read_(std::move(interrupt_read)) {
    snd_lib_error_set_handler(quiet_alsa);
  }

  std::optional<AudioDevice> default_input_device() override {
    std::lock_guard lock(mutex_);
    if (snd_config_update() < 0) return std::nullopt;
    snd_config_t* node = nullptr;
    if (snd_config_search(snd_config, "pcm.default", &node) < 0) return std::nullopt;
    return AudioDevice{"default", kDefaultDeviceDescription, AudioDirection::both};
  }

  AudioResult<std::vector<AudioDevice>> devices() override {
    std::lock_guard lock(mutex_);
    void** listed_hints = nullptr;
    const int listed = snd_device_name_hint(-1, "pcm", &listed_hints);
    if (listed < 0) return std::unexpected(layer_error(listed));
    const HintList hints(listed_hints);
    std::vector<AlsaPcmHint> found;
    for (void** hint = hints.get(); *hint != nullptr; ++hint) {
      std::optional<std::string> name = hint_text(*hint, "NAME");
      if (!name) continue;
      found.push_back(AlsaPcmHint{std::move(*name), hint_text(*hint, "DESC"), hint_text(*hint, "IOID")});
    }
    return offered_capture_devices(found);
  }

  AudioResult<std::vector<AudioConfigRange>> supported_ranges(const AudioDevice& device) override {
    std::lock_guard lock(mutex_);
    auto pcm = open_capture(device.identifier);
    if (!pcm) return pass_on(pcm);
    HwParams any = new_hw_params();
    HwParams probe = new_hw_params();
    if (!any || !probe) return std::unexpected(AudioLayerError{AudioErrorKind::resource_exhausted, "no memory"});
    if (const int got = snd_pcm_hw_params_any(pcm->get(), any.get()); got < 0) {
      return std::unexpected(layer_error(got));
    }
    std::vector<AudioConfigRange> ranges;
    for (const FormatEntry& entry : kFormatOrder) {
      snd_pcm_hw_params_copy(probe.get(), any.get());
      if (snd_pcm_hw_params_set_format(pcm->get(), probe.get(), entry.alsa) < 0) continue;
      unsigned min_channels = 0;
      unsigned max_channels = 0;
      snd_pcm_hw_params_get_channels_min(probe.get(), &min_channels);
      snd_pcm_hw_params_get_channels_max(probe.get(), &max_channels);
      HwParams with_channels = new_hw_params();
      if (!with_channels) break;
      for (unsigned channels = std::max(min_channels, 1U);
           channels <= std::min<unsigned>(max_channels, kProbeMaxChannels) && ranges.size() < kMaxRanges; ++channels) {
        snd_pcm_hw_params_copy(with_channels.get(), probe.get());
        if (snd_pcm_hw_params_set_channels(pcm->get(), with_channels.get(), channels) < 0) continue;
        unsigned min_rate = 0;
        unsigned max_rate = 0;
        int dir = 0;
        snd_pcm_hw_params_get_rate_min(with_channels.get(), &min_rate, &dir);
        snd_pcm_hw_params_get_rate_max(with_channels.get(), &max_rate, &dir);
        ranges.push_back(AudioConfigRange{min_rate, max_rate, static_cast<std::uint16_t>(channels), entry.format});
      }
    }
    if (ranges.empty()) return std::unexpected(AudioLayerError{AudioErrorKind::unsupported_configuration, "none"});
    return ranges;
  }

  AudioResult<StreamConfig> default_config(const AudioDevice& device) override {
    auto ranges = supported_ranges(device);
    if (!ranges) return pass_on(ranges);
    return default_config_from_ranges(*ranges);
  }

  AudioResult<std::unique_ptr<AudioInputStream>> open_input_stream(const AudioDevice& device,
                                                                   const StreamConfig& config,
                                                                   AudioDataCallback on_data,
                                                                   AudioErrorCallback on_error) override {
    std::lock_guard lock(mutex_);
    auto pcm = open_capture(device.identifier);
    if (!pcm) return pass_on(pcm);
    HwParams params = new_hw_params();
    if (!params) return std::unexpected(AudioLayerError{AudioErrorKind::resource_exhausted, "no memory"});
    snd_pcm_t* handle = pcm->get();
    const snd_pcm_format_t format = alsa_format(config.format);
    unsigned buffer_us = 500'000;
    unsigned period_us = 50'000;
    int dir = 0;
    int result = snd_pcm_hw_params_any(handle, params.get());
    if (result >= 0) result = snd_pcm_hw_params_set_access(handle, params.get(), SND_PCM_ACCESS_RW_INTERLEAVED);
    if (result >= 0) result = snd_pcm_hw_params_set_format(handle, params.get(), format);
    if (result >= 0) result = snd_pcm_hw_params_set_channels(handle, params.get(), config.channels);
    if (result >= 0) result = snd_pcm_hw_params_set_rate(handle, params.get(), config.rate, 0);
    // The layer's own buffer: about half a second in periods of 50 ms,
    // wherever the device allows that.
    if (result >= 0) (void)snd_pcm_hw_params_set_buffer_time_near(handle, params.get(), &buffer_us, &dir);
    if (result >= 0) (void)snd_pcm_hw_params_set_period_time_near(handle, params.get(), &period_us, &dir);
    if (result >= 0) result = snd_pcm_hw_params(handle, params.get());
    if (result >= 0) result = snd_pcm_prepare(handle);
    if (result < 0) return std::unexpected(layer_error(result));
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) return std::unexpected(AudioLayerError{AudioErrorKind::resource_exhausted, "no eventfd"});
    return std::make_unique<AlsaInputStream>(std::move(*pcm), config, std::move(on_data), std::move(on_error),
                                             std::move(wake), interrupt_read_);
  }

 private:
  // ALSA's configuration and name hints are process-wide: one caller at a
  // time looks them up or opens a device. Capture itself runs unlocked.
  std::mutex mutex_;
  std::function<bool()> interrupt_read_;
};

}  // namespace

std::shared_ptr<AudioInputLayer> new_alsa_input_layer(std::function<bool()> interrupt_read) {
  return std::make_shared<AlsaInputLayer>(std::move(interrupt_read));
}

std::shared_ptr<AudioInputLayer> alsa_input_layer() {
  static const std::shared_ptr<AudioInputLayer> layer = new_alsa_input_layer({});
  return layer;
}

}  // namespace lumivare::capture
