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

#include <string>
#include <string_view>
#include <vector>

#include "base/command_error.hpp"
#include "capture/store/capture_store.hpp"
#include "capture/store/capture_types.hpp"

namespace lumivare::capture {

inline constexpr std::string_view kUnrecoverableAudioMessage =
    "The local audio could not be recovered. Keep this entry until you have checked or exported any saved audio.";

// True when the active slot holds a writer, or when any record is starting,
// recording or paused. A poisoned slot or records lock counts as active, so
// that nobody changes accounts or quits past a recording it cannot see.
// The slot lock is released before the records lock is taken.
bool has_active_capture(CaptureStore& store) noexcept;

// The same answer without waiting for either lock, for the main thread: the
// slot stays locked while a finished writer is joined and its audio hashed,
// and the records while the writer saves its progress, so a lock held by
// someone else also counts as active (a recording is being stopped or
// written right now).
bool has_active_capture_without_waiting(CaptureStore& store) noexcept;

// A recording to settle: its owner and id.
struct CaptureRef {
  CaptureOwner owner;
  std::string id;
};

// Marks every record that is starting, recording or paused "interrupted"
// in memory (nothing is written) and answers them in the map's order. The
// caller holds the records lock.
std::vector<CaptureRef> collect_active_recordings(CaptureRecords& records);

// Settles a record that no writer holds any more (the stop of a recording
// whose writer is gone): the record of that owner must be starting,
// recording, paused or interrupted (else capture_state_changed). Its
// audio.wav header is repaired; when that and the digest succeed, the
// repaired counters are applied and the record becomes "saved_local" with
// the digest and no error, otherwise "failed_local" with the recovery
// message. The record is then saved; a failed save marks it "interrupted"
// with the failure's message and answers that failure. Callers take a
// running writer out of the slot first and hold the operation lock.
Result<CaptureManifest> settle_capture_from_wav(CaptureStore& store, const CaptureOwner& owner, std::string_view id);

// Settles every active recording, under the operation lock for the whole
// run: the slot's writer is stopped and its record, when the owner matches,
// gets the writer's final counters and "interrupted"; the records still
// starting, recording or paused become "interrupted"; each of them (the
// writer's record last) is then settled with settle_capture_from_wav. Every
// record is attempted and the first failure is answered. A poisoned store
// lock gives capture_storage_unavailable before anything is settled.
Result<void> interrupt_active_recordings(CaptureStore& store);

}  // namespace lumivare::capture
