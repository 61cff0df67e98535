#pragma once
// The commands on saved recordings: capture_export, capture_remove,
// capture_use_original, capture_retry_compression and capture_retry_live.

#include <memory>

namespace lumivare {
class CommandRegistry;
}

namespace lumivare::capture {

struct CaptureCommandOptions;

// Adds the five commands' bodies to the registry.
void register_saved_capture_commands(CommandRegistry& registry,
                                     const std::shared_ptr<const CaptureCommandOptions>& options);

}  // namespace lumivare::capture
