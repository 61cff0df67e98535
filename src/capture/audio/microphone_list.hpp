#pragma once
// The microphones the record view offers: the capture-capable devices in
// the layer's order (at most 64), each with the id that capture_start takes
// back, its display name and whether it is the system's default.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/command_error.hpp"
#include "capture/audio/audio_input.hpp"

namespace lumivare::capture {

// {"id", "isDefault", "name"} of one device.
nlohmann::json devices_to_json(const AudioDevice& device, const std::optional<std::string>& default_id);

// The list as a JSON array; blocking (run it on the blocking pool). Only
// the enumeration can fail: busy, permission denied, or unavailable.
Result<nlohmann::json> list_devices_blocking(AudioInputLayer& layer);
Result<nlohmann::json> list_devices_blocking();

}  // namespace lumivare::capture
