#pragma once
// Whether a recording is active, and settling every active recording at
// once when the session it belongs to has ended: the running writer is
// stopped, every record still starting, recording or paused is marked
// "interrupted", and each is then settled from its audio.wav as
// "saved_local" (with the audio's digest) or "failed_local". Nothing is
// uploaded or removed; the audio stays on the device.
//
// Every operation here blocks on files or on the writer thread: run it on
// the blocking pool.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/command_error.hpp"
#include "capture/store/capture_states.hpp"
#include "capture/store/capture_store.hpp"
#include "capture/store/capture_types.hpp"

namespace lumivare::capture {

inline constexpr std::string_view kUnrecoverableAudioMessage =
    "The local audio could not be recovered. Keep this entry until you have checked or exported any saved audio.";

// True when the active slot holds a writer, or when any record is starting,
// recording or paused. A poisoned slot or records lock counts as active, so
// that nobody changes accounts or quits past a recording it cannot see.
// The slot lock is released before the records lock is taken. Both are
// held only briefly by everyone (a finished writer is settled outside the
// slot lock), so the main thread may ask.
bool has_active_capture(CaptureStore& store) noexcept;

// A recording to settle: its owner and id.
struct CaptureRef {
  CaptureOwner owner;
  std::string id;
};

// The open recording: the slot's entry; when the slot is empty, the first
// record in id order that is starting, recording or paused; else none.
// capture_storage_unavailable for a poisoned lock. The slot lock is
// released before the records lock is taken.
Result<std::optional<CaptureRef>> find_active_capture(CaptureStore& store);

// Marks every record that is starting, recording or paused "interrupted"
// in memory (nothing is written) and answers them in the map's order.
std::vector<CaptureRef> collect_active_recordings(RecordsEdit& records);

// The sentence a stop or pause leaves when the writer could not be stopped
// cleanly.
inline constexpr std::string_view kWriterStopFailedMessage =
    "Recording stopped because its audio could not be saved completely. Your saved audio has been kept.";

// Settles one recording of `owner` for a pause or a stop (`mode` is
// CaptureAction::pause or CaptureAction::stop); the caller holds the
// operation lock. A "recording" record must have its writer, of the same id
// and owner, in the slot; the writer is taken out and stopped, and its
// final counters applied; a stop does the same with a writer of the same
// id and owner that the slot still holds for a record in another state (a
// writer that stopped by itself may still be finishing audio.wav). A pause
// leaves "paused", or "interrupted" when the writer stopped for a reason of
// its own (then with repaired audio and its digest). A stop repairs audio.wav and leaves "saved_local" with the
// digest and no error, or "failed_local" when the audio cannot be repaired;
// when the repaired audio cannot be digested the record is saved
// "interrupted" with the storage sentence and that error is answered, so
// the stop can be retried. The settled record is saved; a failed save marks
// it "interrupted" with the failure's message and answers that failure.
// A state the table does not accept is capture_state_changed.
Result<CaptureManifest> stop_or_pause_capture(CaptureStore& store, const CaptureOwner& owner, std::string_view id,
                                              CaptureAction mode);

// The same under the operation lock, after settling a writer that ended by
// itself.
Result<CaptureManifest> stop_or_pause_capture_locked(CaptureStore& store, const CaptureOwner& owner,
                                                     std::string_view id, CaptureAction mode);

// Settles every active recording, under the operation lock for the whole
// run: the slot's writer is stopped and its record, when the owner matches,
// gets the writer's final counters and "interrupted"; the records still
// starting, recording or paused become "interrupted"; each of them (the
// writer's record last) is then settled with stop_or_pause_capture in stop mode. Every
// record is attempted and the first failure is answered. A poisoned store
// lock gives capture_storage_unavailable before anything is settled.
Result<void> interrupt_active_recordings(CaptureStore& store);

}  // namespace lumivare::capture
