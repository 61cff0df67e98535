/*
 * Builds the list by hashing the default device's identifier first and comparing that digest with
 * the one of each device kept, so the default is marked by id and not by position.
 */
#include "capture/audio/microphone_list.hpp"

#include "capture/audio/input_stream.hpp"
#include "capture/audio/microphone_names.hpp"

namespace lumivare::capture {

nlohmann::json devices_to_json(const AudioDevice& device, const std::optional<std::string>& default_id) {
  nlohmann::json item = nlohmann::json::object();
  std::string id = device_id_digest(device.identifier);
  // Compared before the next line moves id away.
  item["isDefault"] = default_id && *default_id == id;
  item["id"] = std::move(id);
  item["name"] = device_display_name(device);
  return item;
}

Result<nlohmann::json> list_devices_blocking(AudioInputLayer& layer) {
  std::optional<std::string> default_id;
  // Finding no default is not an error: default_id stays empty and each item gets isDefault false.
  if (auto device = layer.default_input_device()) default_id = device_id_digest(device->identifier);
  auto devices = layer.devices();
  if (!devices) return std::unexpected(microphone_error_from_kind(devices.error().kind));
  nlohmann::json items = nlohmann::json::array();
  for (const AudioDevice& device : *devices) {
    if (device.direction == AudioDirection::playback) continue;
    // Counts kept devices only, with the same limit as resolve_input_device.
    if (items.size() == kMaxInputDevices) break;
    items.push_back(devices_to_json(device, default_id));
  }
  return items;
}

Result<nlohmann::json> list_devices_blocking() { return list_devices_blocking(*alsa_input_layer()); }

}  // namespace lumivare::capture
