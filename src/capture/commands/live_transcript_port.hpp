#pragma once
// What the recording commands ask of the live transcript, behind one small
// interface so that the commands do not depend on how the live transcript
// is built. The start-up wires in the live transcript; the absence below
// serves where none is wired in (the recording commands' own tests): a live
// start is refused with live_transcript_unavailable, and control signals,
// the status overlay and the clean-up after a removal do nothing.
//
// None of the calls waits: each only tries the session and the live
// state's locks, so command replies never wait on the live transcript.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/command_error.hpp"
#include "capture/live_audio/live_audio_channel.hpp"
#include "capture/live_audio/live_audio_receiver.hpp"
#include "capture/store/capture_types.hpp"
#include "service/session_access.hpp"

namespace lumivare {
struct AppState;
}

namespace lumivare::capture {

// The control values a running live session understands.
enum class LiveControl : std::uint8_t { pause = 0, stop = 1 };

class LiveTranscriptPort {
 public:
  virtual ~LiveTranscriptPort() = default;

  // Whether the signed-in session can serve a live transcript for `owner`:
  // its identity, session_refreshing (the session is busy) or
  // live_transcript_unavailable.
  virtual Result<service::SessionIdentity> prepare_live_owner(AppState& state, const CaptureOwner& owner) const = 0;

  // Starts the live session of recording `id`, fed by `audio`.
  virtual Result<void> start_live_transcript(AppState& state, std::string_view id, const CaptureOwner& owner,
                                             const service::SessionIdentity& identity,
                                             LiveAudioReceiver audio) const = 0;

  // Tells the running live session of `id` and `owner` to pause or stop;
  // nothing when no such session runs.
  virtual void send_live_control(AppState& state, const CaptureOwner& owner, std::string_view id,
                                 LiveControl value) const = 0;

  // After a recording was removed: stops its live session if it is the running one of `owner`, and
  // drops its live status entry. Never waits; a poisoned lock skips its step.
  virtual void forget_live_transcript(AppState& state, const CaptureOwner& owner, std::string_view id) const = 0;

  // Adds "liveTranscript" to a record's JSON whose "liveRequested" is true.
  virtual void overlay_live_status(AppState& state, const CaptureOwner& owner, nlohmann::json& record) const = 0;
};

// What a recording command that may start a live session prepares before it
// touches the record: the session's identity when a live transcript is
// wanted (checked first, so that its refusal wins over any refusal of the
// record), and both ends of the audio channel the writer's tap will feed.
struct PreparedLiveSession {
  std::optional<service::SessionIdentity> identity;
  LiveAudioSender sender;
  LiveAudioReceiver receiver;
};

Result<PreparedLiveSession> prepare_live_session(const LiveTranscriptPort& live, AppState& state,
                                                 const CaptureOwner& owner, bool wanted);

// Once the record `id` runs with the prepared channel: starts the live
// session, when one was wanted, then lays the live status over the record's
// JSON `reply`.
void start_prepared_live_session(const LiveTranscriptPort& live, AppState& state, const CaptureOwner& owner,
                                 std::string_view id, PreparedLiveSession& prepared, nlohmann::json& reply);

// The live transcript as it is while none is built.
std::shared_ptr<const LiveTranscriptPort> absent_live_transcript();

}  // namespace lumivare::capture
