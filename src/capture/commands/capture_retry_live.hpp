#pragma once
// capture_retry_live's blocking body: the recording that is capturing right
// now gets a fresh live-audio channel on its running writer, so a new live
// session can follow it. The record itself is neither changed nor saved.

#include <string_view>

#include <nlohmann/json.hpp>

#include "base/command_error.hpp"
#include "capture/live_audio/live_audio_channel.hpp"
#include "capture/store/capture_store.hpp"
#include "capture/store/capture_types.hpp"

namespace lumivare::capture {

// Under the store's operation lock, after reconciling: the owner's record
// must be "recording" with a live transcript asked for, and its writer the
// running one in the slot for the same owner (capture_state_changed
// otherwise); the writer's tap slot then takes `sender`
// (swap_live_session). Answers the record's JSON with input level 0. Lock
// order: the operation lock, the active slot, the tap slot.
Result<nlohmann::json> retry_live_blocking(CaptureStore& store, const CaptureOwner& owner, std::string_view id,
                                           LiveAudioSender sender);

}  // namespace lumivare::capture
