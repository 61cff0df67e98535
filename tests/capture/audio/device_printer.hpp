/*
 * GoogleTest finds PrintTo by argument-dependent lookup, so it must stay in the namespace of
 * AudioDevice.
 */
#pragma once
// Audio devices as failed expectations show them.

#include <ostream>

#include "capture/audio/audio_input.hpp"

namespace lumivare::capture {

inline void PrintTo(const AudioDevice& device, std::ostream* out) {
  // Indexed by the enumerator's integer value, so the order must match AudioDirection.
  static constexpr const char* kDirections[] = {"capture", "playback", "both"};
  *out << '{' << device.identifier << ", " << (device.description ? '"' + *device.description + '"' : "no description")
       << ", " << kDirections[static_cast<int>(device.direction)] << '}';
}

}  // namespace lumivare::capture
