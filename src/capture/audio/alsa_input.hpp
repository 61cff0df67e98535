#pragma once
// The audio input layer over ALSA (libasound): devices from the PCM name
// hints, configuration ranges from a probe of the PCM's hardware
// parameters, and capture on a worker thread of its own.
//
// Devices are opened non-blocking, so a busy device answers at once
// instead of waiting for its holder. The worker hands the data callback
// 2048 frames at a time (periods are accumulated), so the writer's 32 slots
// hold the full 1.37 s at 48 kHz. It waits on the PCM's descriptors and an
// eventfd, so releasing a stream ends the worker even while the device
// delivers nothing. A wait that fails (a descriptor in error, or a sound
// server's PCM whose server died) ends the worker as a lost device; a read
// interrupted by a signal is read again.

#include <functional>
#include <memory>

#include "capture/audio/audio_input.hpp"

namespace lumivare::capture {

// `interrupt_read`, when given, is asked before each read of a stream's
// capture worker; true makes that read end as one a signal interrupted
// (EINTR) without taking anything from the device.
std::shared_ptr<AudioInputLayer> new_alsa_input_layer(std::function<bool()> interrupt_read);

}  // namespace lumivare::capture
