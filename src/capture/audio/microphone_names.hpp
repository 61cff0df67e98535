#pragma once
// How a microphone is named to the user and to the web interface: its
// device id (stable across runs and enumeration order) and display name.

#include <string>
#include <string_view>

#include "capture/audio/audio_input.hpp"

namespace lumivare::capture {

// The lower-case hexadecimal SHA-256 of "alsa:" and the identifier.
std::string device_id_digest(std::string_view identifier);

// The first line of the description (or the identifier when there is
// none), with ill-formed UTF-8 replaced, cut to 200 scalar values.
std::string device_display_name(const AudioDevice& device);

}  // namespace lumivare::capture
