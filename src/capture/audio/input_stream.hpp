#pragma once
// From a requested microphone to a capture stream whose audio reaches the
// audio writer as 16-bit mono chunks: resolving the device id, choosing the
// stream's rate, channels and format, building the stream with its data and
// error callbacks, and the errors each step answers.
//
// Everything but the callbacks runs on the writer thread during its start.
// The callbacks run on the layer's capture worker and touch only the
// writer's status and the sample channel's sending end: they never block,
// allocate or lock, and report trouble only as a stop reason.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "base/command_error.hpp"
#include "capture/audio/audio_input.hpp"
#include "capture/audio/sample_ring.hpp"
#include "capture/store/writer_handle.hpp"

namespace lumivare::capture {

inline constexpr ErrorText invalid_microphone{"invalid_microphone", "Choose an available microphone."};
inline constexpr ErrorText microphone_unavailable_none{
    "microphone_unavailable", "No microphone is available. Connect a microphone and try again."};
inline constexpr ErrorText microphone_unavailable_gone{
    "microphone_unavailable", "That microphone is no longer available. Choose another microphone."};
inline constexpr ErrorText microphone_busy{
    "microphone_busy", "The microphone is in use. Close the other recording application or choose another microphone."};
inline constexpr ErrorText microphone_permission_denied{
    "microphone_permission_denied", "Allow Lumivare in your system microphone settings, then try again."};
inline constexpr ErrorText microphone_format_unsupported_none{
    "microphone_format_unsupported", "This microphone cannot record in a supported format. Choose another microphone."};
inline constexpr ErrorText microphone_format_unsupported_format{
    "microphone_format_unsupported", "Choose another microphone with a supported audio format."};

// Devices looked at when resolving an id or listing microphones.
inline constexpr std::size_t kMaxInputDevices = 64;

// busy, permission denied, or the start sentence of microphone_unavailable.
CommandError microphone_error_from_kind(AudioErrorKind kind);

// No id or "default": the layer's default device; 64 hexadecimal digits: the
// first of the first 64 input devices whose id is exactly that; anything
// else is invalid_microphone.
Result<AudioDevice> resolve_input_device(AudioInputLayer& layer, std::optional<std::string_view> device_id);

// The device's default configuration when it is usable (8 to 96 kHz, 1 to
// 32 channels) and matches the required rate, else the first of the
// candidate rates that one of the first 128 ranges supports.
Result<StreamConfig> choose_input_config(AudioInputLayer& layer, const AudioDevice& device,
                                         std::optional<std::uint32_t> required_rate);

// Opens (does not play) the stream; its data callback owns `sender`.
Result<std::unique_ptr<AudioInputStream>> build_input_stream(AudioInputLayer& layer, const AudioDevice& device,
                                                             const StreamConfig& config, SampleSender sender,
                                                             std::shared_ptr<WriterStatus> status);

Result<void> play_input_stream(AudioInputStream& stream);

// The data callback: mixes each invocation's frames into chunks of up to
// 2048 samples; a chunk never spans two invocations.
class InputDataCallback {
 public:
  InputDataCallback(SampleSender sender, std::shared_ptr<WriterStatus> status, SampleFormat format,
                    std::uint16_t channels) noexcept;
  void operator()(std::span<const std::byte> data, std::size_t samples) noexcept;

 private:
  SampleSender sender_;
  std::shared_ptr<WriterStatus> status_;
  SampleFormat format_;
  std::uint16_t channels_;
};

// The error callback's rule: device changed and realtime priority denied
// are ignored, permission denied is stop reason 7, the rest reason 1.
void input_error_callback(WriterStatus& status, AudioErrorKind kind) noexcept;

}  // namespace lumivare::capture
