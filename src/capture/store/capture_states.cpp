#include "capture/store/capture_states.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "base/errors.hpp"

namespace lumivare::capture {
namespace {

using enum CaptureAction;

// One bit per action. An action past the mask's width would lose its bit and
// be refused in every state.
using ActionMask = std::uint16_t;
static_assert(static_cast<std::size_t>(CaptureAction::count) <= std::numeric_limits<ActionMask>::digits,
              "every CaptureAction needs a bit of ActionMask: widen it");

constexpr ActionMask bit(CaptureAction action) noexcept { return ActionMask{1} << static_cast<unsigned>(action); }

template <class... Actions>
constexpr ActionMask bits(Actions... actions) noexcept {
  return static_cast<ActionMask>((bit(actions) | ... | 0));
}

struct StateRow {
  CaptureState state;
  bool open;
  bool upload_state;
  ActionMask accepts;
};

// One row per recording state, in the order of CaptureState: whether it is
// open or an upload state, and what it accepts.
constexpr std::array<StateRow, kCaptureStateWords.size()> kStates{{
    {CaptureState::starting, true, false, bits(stop)},
    {CaptureState::recording, true, false, bits(pause, stop, marker, retry_live)},
    {CaptureState::paused, true, false, bits(stop, resume, marker)},
    {CaptureState::interrupted, false, false, bits(stop, resume, edit_details, playback)},
    {CaptureState::saved_local, false, false,
     bits(edit_details, upload, upload_task, remove, playback, ticker_optimization)},
    {CaptureState::failed_local, false, false, bits(edit_details, remove, playback)},
    {CaptureState::upload_waiting, false, true,
     bits(edit_details, upload, upload_task, pause_upload, playback, ticker_upload)},
    {CaptureState::uploading, false, true, bits(edit_details, upload_task, pause_upload, playback)},
    {CaptureState::upload_paused, false, true, bits(edit_details, upload, upload_task, playback)},
    {CaptureState::upload_failed, false, true, bits(edit_details, upload, upload_task, pause_upload, playback)},
    {CaptureState::processing, false, false, bits(edit_details, upload_task, remove, playback, ticker_upload)},
    {CaptureState::processing_failed, false, false, bits(edit_details, upload_task, remove, playback, marker_sync)},
    {CaptureState::ready, false, false, bits(edit_details, upload_task, remove, playback, marker_sync)},
}};

constexpr bool rows_in_order() noexcept {
  for (std::size_t index = 0; index < kStates.size(); ++index) {
    if (static_cast<std::size_t>(kStates[index].state) != index) return false;
  }
  return true;
}
static_assert(rows_in_order(), "one row per CaptureState, in its order");

// The row of a known state; none for a word this build does not know.
const StateRow* find_row(const RecordState& state) noexcept {
  const auto index = static_cast<std::size_t>(state.value());
  return index < kStates.size() ? &kStates[index] : nullptr;
}

// The removal takes the word "failed" as well as "failed_local".
constexpr std::string_view kRemovableUnknownWord = "failed";
constexpr std::string_view kUploadWordPrefix = "upload_";

}  // namespace

bool is_open_state(const RecordState& state) noexcept {
  const StateRow* row = find_row(state);
  return row != nullptr && row->open;
}

bool is_upload_state(const RecordState& state) noexcept {
  const StateRow* row = find_row(state);
  if (row == nullptr) return state.word().starts_with(kUploadWordPrefix);
  return row->upload_state;
}

bool capture_action_allowed(CaptureAction action, const RecordState& state) noexcept {
  const StateRow* row = find_row(state);
  if (row == nullptr) {
    // Editing the details and playback only keep away from an open
    // recording, so a word this build does not know still allows them.
    if (action == remove) return state.word() == kRemovableUnknownWord;
    return action == edit_details || action == playback;
  }
  return (row->accepts & bit(action)) != 0;
}

Result<void> require_capture_state(CaptureAction action, const RecordState& state) {
  if (capture_action_allowed(action, state)) return {};
  if (action == upload) return fail(errors::recording_not_saved);
  return fail(errors::capture_state_changed);
}

CaptureState settled_state(CaptureAction action, bool has_error) noexcept {
  if (action == stop) return CaptureState::saved_local;
  return has_error ? CaptureState::interrupted : CaptureState::paused;
}

bool upload_begun(const CaptureManifest& record) noexcept {
  return record.upload.has_value() || record.admissionAttempted;
}

bool optimization_eligible(const CaptureManifest& record) noexcept {
  return record.state == CaptureState::saved_local && !upload_begun(record);
}

bool asset_choice_allowed(const CaptureManifest& record) noexcept {
  return optimization_eligible(record) && record.compression.state != CompressionState::encoding;
}

}  // namespace lumivare::capture
