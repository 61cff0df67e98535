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
    auto operation = store.operation_lock.lock();
    if (!operation) return storage_failure();
    if (auto reconciled = reconcile_active_capture(store); !reconciled) {
      return std::unexpected(std::move(reconciled.error()));
    }
    auto record = find_owned_capture(store, owner, id);
    if (!record) return std::unexpected(std::move(record.error()));
    if (record->state != CaptureState::recording || !record->liveRequested) return fail(errors::capture_state_changed);

    std::shared_ptr<LiveTapSlot> tap_slot;
    {
      auto slot = store.active_capture.lock();
      if (!slot) return storage_failure();
      const std::optional<ActiveCapture>& active = **slot;
      if (!active || active->id != id || !capture_owner_eq(active->owner, owner) || active->writer.finished() ||
          !active->writer.liveSlot) {
        return fail(errors::capture_state_changed);
      }
      tap_slot = active->writer.liveSlot;
      if (auto swapped = swap_live_session(*tap_slot, std::move(sender)); !swapped) {
        return std::unexpected(std::move(swapped.error()));
      }
    }
  }
  auto current = get_capture_with_live_status(store, owner, id);
  if (!current) return std::unexpected(std::move(current.error()));
  return capture_to_json(*current, 0.0F);
}

}  // namespace lumivare::capture
