#pragma once
// What the program needs of an audio input layer: the default input device,
// the enumerated devices, a device's supported configuration ranges and its
// default configuration, and an input stream that hands captured samples to
// a data callback and trouble to an error callback. ALSA implements it
// (alsa_input.hpp); tests put a fake in its place.
//
// Failures carry a kind, which the program maps to its errors and stop
// reasons; the layer's own text is kept only for diagnosis.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumivare::capture {

enum class AudioDirection : std::uint8_t { capture, playback, both };

struct AudioDevice {
  std::string identifier;                  // the ALSA PCM name, e.g. "default"
  std::optional<std::string> description;  // bytes as the layer gives them; may hold line feeds
  AudioDirection direction = AudioDirection::both;

  friend bool operator==(const AudioDevice&, const AudioDevice&) = default;
};

enum class SampleFormat : std::uint8_t {
  s8,
  s16,
  s24,
  s32,
  s64,
  u8,
  u16,
  u24,
  u32,
  u64,
  f32,
  f64,
  dsd8,
  dsd16,
  dsd32,
};

// Bytes of one sample as the layer delivers it (native byte order).
std::size_t sample_format_bytes(SampleFormat format) noexcept;

struct AudioConfigRange {
  std::uint32_t minRate = 0;
  std::uint32_t maxRate = 0;
  std::uint16_t channels = 0;
  SampleFormat format = SampleFormat::s16;

  friend bool operator==(const AudioConfigRange&, const AudioConfigRange&) = default;
};

// What a stream is opened with; the buffer size is always the layer's own.
struct StreamConfig {
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  SampleFormat format = SampleFormat::s16;

  friend bool operator==(const StreamConfig&, const StreamConfig&) = default;
};

enum class AudioErrorKind : std::uint8_t {
  busy,
  device_changed,
  device_not_available,
  host_unavailable,
  invalid_input,
  permission_denied,
  realtime_priority_denied,
  resource_exhausted,
  stream_invalidated,
  unsupported_configuration,
  unsupported_operation,
  overrun,
  backend,
};

struct AudioLayerError {
  AudioErrorKind kind = AudioErrorKind::backend;
  std::string text;
};

template <class T>
using AudioResult = std::expected<T, AudioLayerError>;

// The kind of an ALSA (negative errno) result.
AudioErrorKind audio_error_kind_from_errno(int error) noexcept;

// Called on the layer's capture worker with interleaved samples of the
// stream's format; `samples` counts every channel's samples. Must not block.
using AudioDataCallback = std::move_only_function<void(std::span<const std::byte> data, std::size_t samples)>;
using AudioErrorCallback = std::move_only_function<void(AudioErrorKind kind)>;

// An opened stream. It captures once played; destroying it stops capture
// and waits for the capture worker, so no callback runs afterwards. If the
// worker ends by itself (the device went away), it releases the callbacks
// before it ends.
class AudioInputStream {
 public:
  virtual ~AudioInputStream() = default;
  virtual AudioResult<void> play() = 0;
};

class AudioInputLayer {
 public:
  virtual ~AudioInputLayer() = default;
  // The device "default" described "Default Audio Device", when the layer
  // has one.
  virtual std::optional<AudioDevice> default_input_device() = 0;
  virtual AudioResult<std::vector<AudioDevice>> devices() = 0;
  virtual AudioResult<std::vector<AudioConfigRange>> supported_ranges(const AudioDevice& device) = 0;
  // The preferred range, at 48 kHz when it allows that, else 44.1 kHz, else
  // its highest rate.
  virtual AudioResult<StreamConfig> default_config(const AudioDevice& device) = 0;
  virtual AudioResult<std::unique_ptr<AudioInputStream>> open_input_stream(const AudioDevice& device,
                                                                           const StreamConfig& config,
                                                                           AudioDataCallback on_data,
                                                                           AudioErrorCallback on_error) = 0;
};

// The preferred range's default configuration, as `default_config` states
// it; an empty list is unsupported_configuration.
AudioResult<StreamConfig> default_config_from_ranges(const std::vector<AudioConfigRange>& ranges);

// The process's ALSA layer.
std::shared_ptr<AudioInputLayer> alsa_input_layer();

}  // namespace lumivare::capture
