#include "capture/store/capture_states.hpp"

#include <array>

#include "base/errors.hpp"
#include "capture/store/capture_types.hpp"

namespace lumivare::capture {
namespace {

using enum CaptureAction;

constexpr std::uint16_t bit(CaptureAction action) noexcept { return std::uint16_t{1} << static_cast<unsigned>(action); }

template <class... Actions>
constexpr std::uint16_t bits(Actions... actions) noexcept {
  return static_cast<std::uint16_t>((bit(actions) | ... | 0));
}

struct StateRow {
  std::string_view state;
  bool open;
  std::uint16_t accepts;
};

// One row per recording state: whether it is open, and what it accepts.
constexpr std::array<StateRow, 13> kStates{{
    {state::starting, true, bits(stop)},
    {state::recording, true, bits(pause, stop, marker, retry_live)},
    {state::paused, true, bits(stop, resume, marker)},
    {state::interrupted, false, bits(stop, resume, edit_details, playback)},
    {state::saved_local, false, bits(edit_details, upload, playback)},
    {state::failed_local, false, bits(edit_details, playback)},
    {state::upload_waiting, false, bits(edit_details, upload, playback, ticker_upload)},
    {state::uploading, false, bits(edit_details, playback)},
    {state::upload_paused, false, bits(edit_details, upload, playback)},
    {state::upload_failed, false, bits(edit_details, upload, playback)},
    {state::processing, false, bits(edit_details, playback, ticker_upload)},
    {state::processing_failed, false, bits(edit_details, playback, marker_sync)},
    {state::ready, false, bits(edit_details, playback, marker_sync)},
}};

const StateRow* find_row(std::string_view word) noexcept {
  for (const StateRow& row : kStates) {
    if (row.state == word) return &row;
  }
  return nullptr;
}

}  // namespace

bool is_open_state(std::string_view word) noexcept {
  const StateRow* row = find_row(word);
  return row != nullptr && row->open;
}

bool capture_action_allowed(CaptureAction action, std::string_view word) noexcept {
  const StateRow* row = find_row(word);
  // Editing the details and playback only keep away from an open recording,
  // so a word this build does not know still allows them.
  if (row == nullptr) return action == edit_details || action == playback;
  return (row->accepts & bit(action)) != 0;
}

Result<void> require_capture_state(CaptureAction action, std::string_view word) {
  if (capture_action_allowed(action, word)) return {};
  if (action == upload) return fail(errors::recording_not_saved);
  return fail(errors::capture_state_changed);
}

std::string_view settled_state(CaptureAction action, bool has_error) noexcept {
  if (action == stop) return state::saved_local;
  return has_error ? state::interrupted : state::paused;
}

}  // namespace lumivare::capture
