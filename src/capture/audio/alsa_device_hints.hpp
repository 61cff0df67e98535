#pragma once
// Which of ALSA's PCM name hints the microphone list offers. ALSA hints
// every PCM its configuration defines: besides the devices that capture
// from something real, the converter and mixing plugins (rate converters,
// upmix, downmix, Speex DSP), JACK and OSS without their servers, and
// "null", which records silence. Offered are only the system's default,
// the sound servers' own PCMs and each card's capture devices, once each.

#include <optional>
#include <string>
#include <vector>

#include "capture/audio/audio_input.hpp"

namespace lumivare::capture {

// One hint as ALSA gives it: NAME, DESC and IOID.
struct AlsaPcmHint {
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> direction;  // "Input", "Output", or none for both
};

// The description the layer gives its default device.
inline constexpr const char* kDefaultDeviceDescription = "Default Audio Device";

// The offered devices in hint order. The default keeps the description of
// the layer's default device: its hint describes the sound server's output
// ("Default ALSA Output (currently PipeWire Media Server)").
std::vector<AudioDevice> offered_capture_devices(const std::vector<AlsaPcmHint>& hints);

}  // namespace lumivare::capture
