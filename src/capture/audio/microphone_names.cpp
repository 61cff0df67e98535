#include "capture/audio/microphone_names.hpp"

#include "base/crypto.hpp"
#include "base/text.hpp"

namespace lumivare::capture {
namespace {

constexpr std::size_t kDisplayNameScalars = 200;

}  // namespace

std::string device_id_digest(std::string_view identifier) {
  std::string text = "alsa:";
  text += identifier;
  return sha256_hex(text);
}

std::string device_display_name(const AudioDevice& device) {
  std::string_view name = device.identifier;
  if (device.description) {
    name = *device.description;
    name = name.substr(0, name.find('\n'));
  }
  // Descriptions are bytes from the sound configuration: they are made
  // valid before counting, so the cut never splits a character.
  const std::string valid = replace_invalid_utf8(name);
  std::size_t end = 0;
  for (std::size_t scalars = 0; end < valid.size() && scalars < kDisplayNameScalars; ++scalars) {
    end += decode_utf8_scalar(valid, end).length;
  }
  return valid.substr(0, end);
}

}  // namespace lumivare::capture
