#pragma once
// The failures of audio optimization that the recording commands show.

#include "base/command_error.hpp"

namespace lumivare::capture::audio_errors {

inline constexpr ErrorText compression_failed{
    "compression_failed",
    "Audio optimization could not finish. Your original recording is safe. Retry, or choose to upload the original "
    "WAV."};
inline constexpr ErrorText compression_busy{"compression_busy",
                                            "Another recording is optimizing. This one will follow shortly."};

}  // namespace lumivare::capture::audio_errors
