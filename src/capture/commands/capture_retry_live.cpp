#include "capture/commands/capture_retry_live.hpp"

#include <memory>
#include <utility>

#include "base/errors.hpp"
#include "capture/live/audio/live_audio_tap.hpp"
#include "capture/store/capture_files.hpp"
#include "capture/store/capture_progress.hpp"

namespace lumivare::capture {

Result<nlohmann::json> retry_live_blocking(CaptureStore& store, const CaptureOwner& owner, std::string_view id,
                                           LiveAudioSender sender) {
  {
    auto operation = begin_reconciled_operation(store);
    if (!operation) return std::unexpected(std::move(operation.error()));
    auto record = find_owned_capture(store, owner, id);
    if (!record) return std::unexpected(std::move(record.error()));
    if (record->state != CaptureState::recording || !record->liveRequested) return fail(errors::capture_state_changed);

    // The slot's writer changes only under the operation lock, which is
    // held here until its tap has the new session.
    auto active = store.running_writer();
    if (!active) return std::unexpected(std::move(active.error()));
    const std::optional<RunningWriter>& writer = *active;
    if (!writer || writer->id != id || !capture_owner_eq(writer->owner, owner) || writer->finished ||
        !writer->liveSlot) {
      return fail(errors::capture_state_changed);
    }
    if (auto swapped = swap_live_session(*writer->liveSlot, std::move(sender)); !swapped) {
      return std::unexpected(std::move(swapped.error()));
    }
  }
  auto current = get_capture_with_live_status(store, owner, id);
  if (!current) return std::unexpected(std::move(current.error()));
  return capture_to_json(*current, 0.0F);
}

}  // namespace lumivare::capture
