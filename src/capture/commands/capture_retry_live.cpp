/*
 * Hands a running recording a new live-audio sender and answers with its current JSON. The stored
 * record is checked first and the active writer second, since both must agree that this recording
 * is capturing. The inner block ends the operation lock once the swap is done, and the answer is
 * read after that.
 */
#include "capture/commands/capture_retry_live.hpp"

#include <memory>
#include <utility>

#include "base/errors.hpp"
#include "base/pass_on.hpp"
#include "capture/live_audio/live_audio_tap.hpp"
#include "capture/store/capture_files.hpp"
#include "capture/store/capture_json.hpp"

namespace lumivare::capture {

Result<nlohmann::json> retry_live_blocking(CaptureStore& store, const CaptureOwner& owner, std::string_view id,
                                           LiveAudioSender sender) {
  {
    auto operation = begin_reconciled_operation(store);
    if (!operation) return pass_on(operation);
    auto record = find_owned_capture(store, owner, id);
    if (!record) return pass_on(record);
    if (record->state != CaptureState::recording || !record->liveRequested) return fail(errors::capture_state_changed);

    // The slot's writer changes only under the operation lock, which is
    // held here until its tap has the new session.
    auto active = store.running_writer();
    if (!active) return pass_on(active);
    const std::optional<RunningWriter>& writer = *active;
    if (!writer || writer->id != id || !capture_owner_eq(writer->owner, owner) || writer->finished ||
        !writer->liveSlot) {
      return fail(errors::capture_state_changed);
    }
    // The sender is consumed only here; an earlier refusal leaves the running tap as it was.
    if (auto swapped = swap_live_session(*writer->liveSlot, std::move(sender)); !swapped) {
      return pass_on(swapped);
    }
  }
  // Read without the operation lock, so the record may already have moved on; an error here does
  // not undo the swap.
  auto current = get_capture_with_live_status(store, owner, id);
  if (!current) return pass_on(current);
  return capture_to_json(*current, 0.0F);
}

}  // namespace lumivare::capture
