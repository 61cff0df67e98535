#pragma once
// Starting and stopping live sessions, and what a session task runs once
// before its first connection.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/command_error.hpp"
#include "capture/live/live_state.hpp"
#include "capture/live_audio/live_audio_receiver.hpp"
#include "capture/store/capture_store.hpp"
#include "runtime/runtime.hpp"

namespace lumivare {
struct AppState;
}

namespace lumivare::capture {

// The task of one started session, spawned and not awaited.
using LiveSessionRunner = std::function<runtime::Task<void>(AppState&, std::shared_ptr<LiveTranscriptState>,
                                                            SharedLiveSession, LiveAudioReceiver)>;

// Only tries `session_lock` shared: session_refreshing ("Try again
// shortly.") while a change holds it or waits for it,
// live_transcript_unavailable without a matching session.
Result<service::SessionIdentity> prepare_live_owner(AppState& state, const CaptureOwner& owner);

// Chains a new session behind the running one (stopping a chain of four,
// cancelling a predecessor that was asked neither to stop nor to pause),
// gives it the recording's status when nothing ran before, makes it the
// running session and spawns `runner`. Every failure closes `audio`.
Result<void> start_live_transcript(AppState& state, const std::shared_ptr<LiveTranscriptState>& live,
                                   const LiveSessionRunner& runner, std::string_view id, const CaptureOwner& owner,
                                   const service::SessionIdentity& identity, LiveAudioReceiver audio);

// Sets the control value of the running session of `id` and `owner`.
void send_live_control(LiveTranscriptState& state, const CaptureOwner& owner, std::string_view id, LiveControl value);

// After a removal: stops the running session of `id` and `owner` and drops
// the recording's status. A poisoned lock skips its step.
void forget_live_transcript(LiveTranscriptState& state, const CaptureOwner& owner, std::string_view id);

struct LiveSessionSnapshot {
  RecordState state;
  std::uint32_t sampleRate = 0;
  std::filesystem::path path;  // live-transcript.ndjson
};

// On the blocking pool: the record, its transcript file, the status taken
// over by this session (state "connecting") and its preview loaded.
Result<LiveSessionSnapshot> live_session_snapshot_blocking(CaptureStore& store, const LiveSessionHandle& handle,
                                                           LiveTranscriptState& state);

}  // namespace lumivare::capture
