/*
 * Takes a requested microphone to a running stream in steps: resolve the device, choose a
 * configuration for it, open a stream with that configuration, then play it. A step that fails
 * returns early with an error for the user, and failures from the layer go through one mapping by
 * kind. While the stream runs, the data callback claims slots in the sample ring, fills them with
 * mono samples and commits them. Both callbacks share the writer's status, whose stop reason ends
 * further intake once it is set.
 */
#include "capture/audio/input_stream.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "capture/audio/microphone_names.hpp"
#include "capture/audio/sample_conversion.hpp"

namespace lumivare::capture {
namespace {

// Bounds the search on a device that reports very many ranges: at most 4 candidate rates times 128
// ranges.
constexpr std::size_t kMaxConfigRanges = 128;
constexpr std::uint32_t kMinRate = 8'000;
constexpr std::uint32_t kMaxRate = 96'000;
constexpr std::uint16_t kMaxChannels = 32;

bool usable(std::uint32_t rate, std::uint16_t channels) noexcept {
  return rate >= kMinRate && rate <= kMaxRate && channels >= 1 && channels <= kMaxChannels;
}

// Compares character ranges directly, so a negative char is simply rejected and the locale plays
// no part.
bool is_hex_digit(char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

CommandError microphone_error_from_kind(AudioErrorKind kind) {
  switch (kind) {
    case AudioErrorKind::busy:
      return new_command_error(microphone_busy);
    case AudioErrorKind::permission_denied:
      return new_command_error(microphone_permission_denied);
    default:
      return new_command_error(microphone_unavailable);
  }
}

Result<AudioDevice> resolve_input_device(AudioInputLayer& layer, std::optional<std::string_view> device_id) {
  if (!device_id || *device_id == "default") {
    auto device = layer.default_input_device();
    if (!device) return fail(microphone_unavailable_none);
    return std::move(*device);
  }
  // The form is checked before the devices are enumerated, so a malformed id is reported as
  // invalid and a well-formed one without a match as gone.
  if (device_id->size() != 64 || !std::all_of(device_id->begin(), device_id->end(), is_hex_digit)) {
    return fail(invalid_microphone);
  }
  auto devices = layer.devices();
  if (!devices) return std::unexpected(microphone_error_from_kind(devices.error().kind));
  std::size_t inputs = 0;
  for (AudioDevice& device : *devices) {
    // Playback devices are skipped before counting, so they do not use up the limit; the 64th
    // input is still compared and the 65th ends the search.
    if (device.direction == AudioDirection::playback) continue;
    if (++inputs > kMaxInputDevices) break;
    if (device_id_digest(device.identifier) == *device_id) return std::move(device);
  }
  return fail(microphone_unavailable_gone);
}

Result<StreamConfig> choose_input_config(AudioInputLayer& layer, const AudioDevice& device,
                                         std::optional<std::uint32_t> required_rate) {
  auto preferred = layer.default_config(device);
  if (!preferred) return std::unexpected(microphone_error_from_kind(preferred.error().kind));
  if (usable(preferred->rate, preferred->channels) && (!required_rate || *required_rate == preferred->rate)) {
    return *preferred;
  }
  std::vector<std::uint32_t> candidates;
  if (required_rate) {
    // A required rate is the only candidate, so there is no fallback to another rate; otherwise
    // the list is in order of preference.
    candidates = {*required_rate};
  } else {
    candidates = {48'000, 44'100, 24'000, 16'000};
  }
  auto ranges = layer.supported_ranges(device);
  if (!ranges) return std::unexpected(microphone_error_from_kind(ranges.error().kind));
  if (ranges->size() > kMaxConfigRanges) ranges->resize(kMaxConfigRanges);
  // Rates are the outer loop, so a preferred rate in a later range beats a lower one in an earlier
  // range. With ranges 8000-16000 and 44100-48000, 48000 from the second is chosen although 16000
  // fits the first.
  for (const std::uint32_t rate : candidates) {
    for (const AudioConfigRange& range : *ranges) {
      if (range.minRate <= rate && rate <= range.maxRate && usable(rate, range.channels)) {
        return StreamConfig{rate, range.channels, range.format};
      }
    }
  }
  return fail(microphone_format_unsupported_none);
}

Result<std::unique_ptr<AudioInputStream>> build_input_stream(AudioInputLayer& layer, const AudioDevice& device,
                                                             const StreamConfig& config, SampleSender sender,
                                                             std::shared_ptr<WriterStatus> status) {
  // choose_input_config looks only at rate and channels, so a format that cannot be converted is
  // stopped here, before the device is opened.
  if (!is_convertible_format(config.format)) return fail(microphone_format_unsupported_format);
  // Copied before status is moved into the data callback, so each callback holds its own share of
  // the writer's status.
  auto error_status = status;
  AudioDataCallback on_data = InputDataCallback(std::move(sender), std::move(status), config.format, config.channels);
  AudioErrorCallback on_error = [error_status = std::move(error_status)](AudioErrorKind kind) {
    input_error_callback(*error_status, kind);
  };
  auto stream = layer.open_input_stream(device, config, std::move(on_data), std::move(on_error));
  if (!stream) return std::unexpected(microphone_error_from_kind(stream.error().kind));
  return std::move(*stream);
}

Result<void> play_input_stream(AudioInputStream& stream) {
  auto played = stream.play();
  if (!played) return std::unexpected(microphone_error_from_kind(played.error().kind));
  return {};
}

InputDataCallback::InputDataCallback(SampleSender sender, std::shared_ptr<WriterStatus> status, SampleFormat format,
                                     std::uint16_t channels) noexcept
    : sender_(std::move(sender)), status_(std::move(status)), format_(format), channels_(channels) {}

void InputDataCallback::operator()(std::span<const std::byte> data, std::size_t samples) noexcept {
  if (status_->stopReason.load(std::memory_order_acquire) != stop_reason::none) return;
  // Keeps the two divisions below from dividing by zero.
  if (channels_ == 0) return;
  // The samples argument counts all channels together: 1001 samples in 2002 bytes of 16-bit stereo
  // give min(500, 500) = 500 frames.
  const std::size_t frame_bytes = sample_format_bytes(format_) * channels_;
  // A trailing partial frame is ignored; so is data shorter than it claims.
  std::size_t frames = std::min(samples / channels_, data.size() / frame_bytes);
  const std::byte* at = data.data();
  SampleRing& ring = sender_.ring();
  while (frames > 0) {
    SampleChunk* slot = ring.claim();
    if (slot == nullptr) {
      // Full (the writer fell behind) or the writer has gone: the rest of
      // this invocation is lost, and the recording stops.
      status_->set_stop_reason(stop_reason::overrun);
      return;
    }
    // An invocation of 5000 frames becomes chunks of 2048, 2048 and 904.
    const std::size_t take = std::min(frames, kSampleChunkFrames);
    const float level = mix_to_mono(format_, at, take, channels_, slot->samples.data());
    slot->count = take;
    status_->set_input_level(level);
    // Committed last, so the reader gets a slot whose samples and count are already set.
    ring.commit();
    at += take * frame_bytes;
    frames -= take;
  }
}

void input_error_callback(WriterStatus& status, AudioErrorKind kind) noexcept {
  switch (kind) {
    // Both leave the stop reason alone, so the data callback goes on taking samples.
    case AudioErrorKind::device_changed:
    case AudioErrorKind::realtime_priority_denied:
      return;
    case AudioErrorKind::permission_denied:
      status.set_stop_reason(stop_reason::permission_denied);
      return;
    // A kind without its own case also ends the recording.
    default:
      status.set_stop_reason(stop_reason::device_lost);
      return;
  }
}

}  // namespace lumivare::capture
