#include "capture/audio/alsa_device_hints.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace lumivare::capture {
namespace {

// The PCMs of the sound servers that stand in for the cards on a desktop.
constexpr std::array<std::string_view, 2> kServerPcms{"pulse", "pipewire"};

// ALSA hints each card device several times under one description (hw,
// plughw, front, dsnoop, sysdefault for the first): a card's capture
// device is offered once, as plughw, which converts whatever formats the
// hardware has. The card's other PCMs are outputs (surround, iec958, hdmi,
// dmix) or repeat a device already offered.
constexpr std::string_view kCardDevicePrefix = "plughw:CARD=";

bool is_offered(const AlsaPcmHint& hint) {
  if (hint.direction == "Output") return false;
  const std::string_view name = hint.name;
  return name == "default" || std::ranges::find(kServerPcms, name) != kServerPcms.end() ||
         name.starts_with(kCardDevicePrefix);
}

}  // namespace

std::vector<AudioDevice> offered_capture_devices(const std::vector<AlsaPcmHint>& hints) {
  std::vector<AudioDevice> offered;
  for (const AlsaPcmHint& hint : hints) {
    if (!is_offered(hint)) continue;
    AudioDevice device{hint.name, hint.description,
                       hint.direction == "Input" ? AudioDirection::capture : AudioDirection::both};
    if (device.identifier == "default") device.description = kDefaultDeviceDescription;
    offered.push_back(std::move(device));
  }
  return offered;
}

}  // namespace lumivare::capture
